#include "demo.h"

#include "model.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <vector>

namespace survey {

const char *const kDemoTitle = "Skydusky";
const char *const kDemoCs = "EPSG:32633";

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere (the standard distributions are
// not, which would make the demo's bytes depend on the C++ library).
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    bool chance(double p) { return uniform() < p; }

private:
    uint64_t s_;
};

using model::kLegDuplicate, model::kLegSplay, model::kLegSurface;
using model::kStationEntrance, model::kStationExported, model::kStationFixed, model::kStationSurface,
    model::kStationUnderground;
constexpr time_t DAY = 86400;

struct Station {
    img_point p;
    unsigned survey;
    unsigned number;
    int flags;
};

struct Survey {
    std::string name;
    time_t date1 = 0, date2 = 0;
    int style = 0;
    std::vector<unsigned> stations;  // in traverse order, own stations only
    bool passage = true;             // has cross-sections
    int legs = 0;
    double length = 0;
};

double roundCm(double v) { return std::round(v * 100.0) / 100.0; }

std::string stationLabel(const std::vector<Survey> &surveys, const Station &s) {
    return surveys[s.survey].name + "." + std::to_string(s.number);
}

}  // namespace

time_t WriteDemoItems(img *out, const DemoOptions &opt, LossCounts *losses) {
    Rng rng(opt.seed ^ (static_cast<uint64_t>(opt.stations) << 32));
    ItemWriter w(out);
    std::vector<Survey> surveys;
    std::vector<Station> stations;
    const img_point origin{412350.0, 5190120.0, 1620.0};
    const char *areas[] = {"main", "north", "deep", "sump", "east"};
    const unsigned want = std::max(2u, opt.stations);
    const time_t firstDay = 6210 * DAY;  // 1987-01-02
    time_t latest = 0;

    auto emit = [&](const Item &it) { w.add(it); };
    auto moveTo = [&](const img_point &p) {
        Item it;
        it.code = IMG_ITEM_MOVE;
        it.p = p;
        emit(it);
    };
    auto leg = [&](const Survey &s, const img_point &to, int flags) {
        Item it;
        it.code = IMG_ITEM_LINE;
        it.p = to;
        it.label = s.name;
        it.flags = flags;
        it.date1 = s.date1;
        it.date2 = s.date2;
        it.style = s.style;
        emit(it);
    };

    // The entrance, fixed by GPS on the surface.
    stations.push_back({origin, 0, 0, kStationSurface | kStationEntrance | kStationFixed | kStationExported});
    double heading = rng.range(0, 2 * M_PI);

    for (unsigned k = 0; stations.size() < want; ++k) {
        Survey s;
        bool surface = (k == 1);
        if (k == 0) {
            s.name = "skydusky.entrance";
        } else if (surface) {
            s.name = "skydusky.surface";
            s.passage = false;
        } else {
            unsigned a = (k - 2) % 5, n = (k - 2) / 5 + 1;
            s.name = std::string("skydusky.") + areas[a] + ".p" + std::to_string(n);
            if (k % 7 == 0) s.name += ".aven";  // a survey nested inside another
            if (a == 3) s.style = 1;            // dived: the diving style
            if (k % 11 == 0) s.style = 2;
            s.passage = !rng.chance(0.25);
        }
        // Survey trips over three decades, however many surveys there are (a big demo starts
        // again at the first decade); some undated, some over several days.
        s.date1 = firstDay + static_cast<time_t>(k * 23 % (30 * 365)) * DAY + rng.below(20) * DAY;
        double pick = rng.uniform();
        if (pick < 0.08) {
            s.date1 = s.date2 = 0;
        } else if (pick < 0.25) {
            s.date2 = s.date1 + (1 + rng.below(3)) * DAY;
        } else if (pick < 0.28) {
            s.date2 = s.date1 + 400 * DAY;  // data gathered over a long expedition
        } else {
            s.date2 = s.date1;
        }
        latest = std::max(latest, s.date2);

        // Start at an existing station: the entrance first, then anywhere underground.
        unsigned from = 0;
        if (k >= 2) {
            from = 1 + rng.below(static_cast<unsigned>(stations.size() - 1));
            if (stations[from].flags & kStationSurface) from = 0;
            stations[from].flags |= kStationExported;
            heading = rng.range(0, 2 * M_PI);
        }
        unsigned n = surface ? 4 : 6 + rng.below(24);
        n = std::min<unsigned>(n, want - static_cast<unsigned>(stations.size()));
        n = std::max(1u, n);
        double dip = surface ? 0.05 : (k % 5 == 4 ? -0.6 : rng.range(-0.35, 0.15));

        unsigned sidx = static_cast<unsigned>(surveys.size());
        img_point at = stations[from].p;
        moveTo(at);
        for (unsigned i = 1; i <= n; ++i) {
            heading += rng.range(-0.3, 0.3);
            double len = rng.range(3.0, 15.0);
            double clino = std::clamp(dip + rng.range(-0.4, 0.4), -1.4, 1.4);
            img_point to{roundCm(at.x + len * std::cos(clino) * std::sin(heading)),
                         roundCm(at.y + len * std::cos(clino) * std::cos(heading)),
                         roundCm(at.z + len * std::sin(clino))};
            int flags = surface ? kLegSurface : 0;
            leg(s, to, flags);
            s.legs++;
            s.length += len;
            int sflags = surface ? kStationSurface : kStationUnderground;
            if (surface && i == n) sflags |= kStationFixed;
            stations.push_back({to, sidx, i, sflags});
            s.stations.push_back(static_cast<unsigned>(stations.size() - 1));
            at = to;
        }
        // A leg surveyed twice, and splay shots to the walls at a few stations.
        if (!surface && n >= 3 && rng.chance(0.3)) {
            const Station &a = stations[s.stations[0]], &b = stations[s.stations[1]];
            moveTo(a.p);
            leg(s, b.p, kLegDuplicate);
        }
        if (!surface) {
            for (unsigned i : s.stations) {
                if (!rng.chance(0.2)) continue;
                for (int j = 0; j < 2; ++j) {
                    double h = heading + (j ? M_PI_2 : -M_PI_2) + rng.range(-0.3, 0.3);
                    double len = rng.range(0.5, 4.0);
                    const img_point &p = stations[i].p;
                    moveTo(p);
                    leg(s, {roundCm(p.x + len * std::sin(h)), roundCm(p.y + len * std::cos(h)),
                            roundCm(p.z + rng.range(-0.5, 0.5))},
                        kLegSplay);
                }
            }
        }
        surveys.push_back(std::move(s));
    }

    // Stations after the legs, as survey programs write them, with their final flags.
    for (const Station &st : stations) {
        Item it;
        it.code = IMG_ITEM_LABEL;
        it.p = st.p;
        it.label = stationLabel(surveys, st);
        it.flags = st.flags;
        emit(it);
    }
    // Passage dimensions along each underground traverse, one run per survey.
    for (const Survey &s : surveys) {
        if (!s.passage || s.stations.size() < 2) continue;
        for (unsigned i : s.stations) {
            Item it;
            it.code = IMG_ITEM_XSECT;
            it.label = stationLabel(surveys, stations[i]);
            it.date1 = s.date1;
            it.date2 = s.date2;
            it.l = roundCm(rng.range(0.3, 4.0));
            it.r = roundCm(rng.range(0.3, 4.0));
            it.u = roundCm(rng.range(0.5, 8.0));
            it.d = rng.chance(0.1) ? -1.0 : roundCm(rng.range(0.2, 2.0));
            emit(it);
        }
        Item end;
        end.code = IMG_ITEM_XSECT_END;
        emit(end);
    }
    // Loop-closure errors of each traverse.
    for (const Survey &s : surveys) {
        Item it;
        it.code = IMG_ITEM_ERROR_INFO;
        it.n_legs = s.legs;
        it.length = roundCm(s.length);
        it.E = roundCm(rng.range(0.01, 0.6));
        it.H = roundCm(rng.range(0.01, 0.5));
        it.V = roundCm(rng.range(0.01, 0.3));
        emit(it);
    }
    w.finish();
    if (losses)
        for (const auto &[what, n] : w.losses()) (*losses)[what] += n;
    return latest;
}

bool WriteDemoFile(const std::string &path, const DemoOptions &opt, std::string &err,
                     LossCounts *losses) {
    unsigned saved = img_output_version;
    img_output_version = opt.version;
    img *out = img_open_write_cs(path.c_str(), kDemoTitle, kDemoCs, 0);
    img_output_version = saved;
    if (!out) {
        err = path + ": cannot create: " + model::ErrorWords(img_error(), model::Stage::Open);
        return false;
    }
    time_t latest = WriteDemoItems(out, opt, losses);
    errno = 0;
    if (!img_close(out)) {
        // The system's reason ("No space left on device") says more than the library's code.
        int e = errno;
        err = path + ": cannot write: " + (e ? std::strerror(e) : model::ErrorWords(img_error(), model::Stage::Read));
        return false;
    }
    // The header carries the date of the data rather than the time of writing, so the same
    // options always give the same bytes.
    return SetHeaderDate(path, latest + 12 * 3600, err);
}

}  // namespace survey
