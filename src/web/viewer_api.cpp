#include "viewer_api.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace web {

namespace {

using nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t utf8Length(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if ((c >> 5) == 6) {
        n = 2, cp = c & 0x1f;
    } else if ((c >> 4) == 14) {
        n = 3, cp = c & 0x0f;
    } else if ((c >> 3) == 30) {
        n = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
        return 0;
    return n;
}

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

std::string isoTime(time_t t, bool dateOnly) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "";
    char buf[64];
    std::strftime(buf, sizeof buf, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string dayText(int32_t day) { return isoTime(static_cast<time_t>(int64_t{day} - 25567) * 86400, true); }

ordered_json figuresJson(const model::Figures &f, bool hasStations) {
    ordered_json j;
    j["length"] = f.length;
    j["splayLength"] = f.splayLength;
    j["surfaceLength"] = f.surfaceLength;
    j["duplicateLength"] = f.duplicateLength;
    j["zMin"] = hasStations ? ordered_json(f.zMin) : ordered_json(nullptr);
    j["zMax"] = hasStations ? ordered_json(f.zMax) : ordered_json(nullptr);
    j["horizontalExtent"] = f.horizontalExtent;
    return j;
}

ordered_json point(double x, double y, double z) { return ordered_json::array({x, y, z}); }

uint32_t u32(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("model.bin: too large for the layout");
    return static_cast<uint32_t>(n);
}

// Appends little-endian values to one string that was reserved to its final size.
class Out {
public:
    explicit Out(std::string &s) : s_(s) {}
    template <class T>
    void value(T v) {
        static_assert(std::is_arithmetic_v<T>);
        if constexpr (std::endian::native == std::endian::little) {
            s_.append(reinterpret_cast<const char *>(&v), sizeof v);
        } else {
            unsigned char b[sizeof v];
            std::memcpy(b, &v, sizeof v);
            for (size_t i = sizeof v; i-- > 0;) s_.push_back(static_cast<char>(b[i]));
        }
    }
    template <class T>
    void array(const std::vector<T> &v) {
        if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
            s_.append(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
        } else {
            for (T x : v) value(x);
        }
    }
    // Values as Float32: get(i) for i from 0 to count - 1.
    template <class Get>
    void floats(size_t count, Get get) {
        float buf[1024];
        size_t k = 0;
        for (size_t i = 0; i < count; ++i) {
            buf[k++] = static_cast<float>(get(i));
            if (k == 1024) {
                flushFloats(buf, k);
                k = 0;
            }
        }
        flushFloats(buf, k);
    }
    void padTo(size_t offset) { s_.append(offset - s_.size(), '\0'); }
    size_t size() const { return s_.size(); }

private:
    void flushFloats(const float *buf, size_t k) {
        if constexpr (std::endian::native == std::endian::little) {
            s_.append(reinterpret_cast<const char *>(buf), k * sizeof(float));
        } else {
            for (size_t i = 0; i < k; ++i) value(buf[i]);
        }
    }
    std::string &s_;
};

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

std::string ValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8Length(s, i);
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

void AppendJsonString(std::string &out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // Plain ASCII runs are the common case: copy them in one go.
            size_t j = i + 1;
            while (j < s.size()) {
                unsigned char d = static_cast<unsigned char>(s[j]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++j;
            }
            out.append(s, i, j - i);
            i = j;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else {
            size_t n = utf8Length(s, i);
            if (n == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(s, i, n);
                i += n;
            }
        }
    }
    out += '"';
}

std::array<double, 3> ModelOrigin(const model::Model &m) {
    if (m.stationCount() == 0) return {0, 0, 0};
    const model::Figures &f = m.figures();
    auto mid = [](double a, double b) {
        double v = std::round((a + b) / 2);
        return std::isfinite(v) ? v : 0.0;
    };
    return {mid(f.min.x, f.max.x), mid(f.min.y, f.max.y), mid(f.min.z, f.max.z)};
}

std::string SurveyJson(const model::Model &m) {
    ordered_json j;
    j["file"] = ValidUtf8(m.file);
    j["format"] = model::FormatName(m.version);
    j["version"] = m.version;
    j["title"] = ValidUtf8(m.title);
    j["cs"] = m.cs ? ordered_json(ValidUtf8(*m.cs)) : ordered_json(nullptr);
    j["datestamp"] = ValidUtf8(m.datestamp);
    j["date"] = m.date == -1 ? ordered_json(nullptr) : ordered_json(isoTime(m.date, false));
    if (m.dayRange)
        j["dateRange"] = {{"from", dayText(m.dayRange->first)}, {"to", dayText(m.dayRange->second)}};
    else
        j["dateRange"] = nullptr;
    j["extendedElevation"] = m.extendedElevation;
    j["separator"] = ValidUtf8(std::string(1, m.separator));
    j["items"] = {{"moves", m.items.moves},
                  {"legs", m.items.legs},
                  {"labels", m.items.labels},
                  {"crossSections", m.items.crossSections},
                  {"crossSectionEnds", m.items.crossSectionEnds},
                  {"errorInfo", m.items.errorInfo}};
    j["counts"] = {{"stations", m.stationCount()},
                   {"legs", m.legCount()},
                   {"crossSections", m.xsectCount()},
                   {"surveys", m.surveys.size()}};
    const model::Figures &f = m.figures();
    bool any = m.stationCount() != 0;
    if (any)
        j["bbox"] = {{"min", point(f.min.x, f.min.y, f.min.z)}, {"max", point(f.max.x, f.max.y, f.max.z)}};
    else
        j["bbox"] = nullptr;
    auto origin = ModelOrigin(m);
    j["origin"] = point(origin[0], origin[1], origin[2]);
    j["figures"] = figuresJson(f, any);

    ordered_json surveys = ordered_json::array();
    std::vector<std::string> names(m.surveys.size());
    for (size_t t = 0; t < m.surveys.size(); ++t) {
        const model::Survey &s = m.surveys[t];
        if (s.parent > 0)
            names[t] = names[static_cast<size_t>(s.parent)] + m.separator + s.label;
        else
            names[t] = s.label;
        ordered_json e;
        e["name"] = ValidUtf8(names[t]);
        e["label"] = ValidUtf8(s.label);
        e["parent"] = s.parent;
        e["stations"] = s.stations;
        e["legs"] = s.legs;
        e["figures"] = figuresJson(s.figures, s.stations != 0);
        surveys.push_back(std::move(e));
    }
    j["surveys"] = std::move(surveys);

    const model::Status &st = m.status;
    ordered_json status;
    status["complete"] = st.complete;
    status["stoppedAt"] = st.complete ? ordered_json(nullptr) : ordered_json(st.stoppedAt);
    status["error"] = st.complete ? ordered_json(nullptr) : ordered_json(st.reason);
    status["errorCode"] = st.complete ? ordered_json(nullptr) : ordered_json(model::ErrorCodeName(st.code));
    j["status"] = std::move(status);
    return j.dump();
}

std::string ModelBin(const model::Model &m) {
    const size_t S = m.stationCount(), L = m.legCount(), X = m.xsectCount();
    const size_t sizes[11] = {12 * S, 8 * L, L, L, 4 * L, 8 * L, S, 4 * S, 4 * X, 16 * X, X};
    uint32_t offsets[11];
    size_t at = kModelBinHeaderSize;
    for (int i = 0; i < 11; ++i) {
        at = align8(at);
        offsets[i] = u32(at);
        at += sizes[i];
    }
    const uint32_t total = u32(at);

    std::string s;
    s.reserve(total);
    Out out(s);
    s.append("VORDAMB", 8);  // the magic and its NUL
    out.value(kModelBinVersion);
    out.value(kModelBinHeaderSize);
    out.value(u32(S));
    out.value(u32(L));
    out.value(u32(X));
    out.value(u32(m.surveys.size()));
    auto origin = ModelOrigin(m);
    for (double v : origin) out.value(v);
    for (uint32_t o : offsets) out.value(o);
    out.value(total);
    out.padTo(kModelBinHeaderSize);

    out.padTo(offsets[0]);
    out.floats(3 * S, [&](size_t i) {
        const img_point &p = m.positions[i / 3];
        switch (i % 3) {
        case 0: return p.x - origin[0];
        case 1: return p.y - origin[1];
        default: return p.z - origin[2];
        }
    });
    out.padTo(offsets[1]);
    out.array(m.legEnds);
    out.padTo(offsets[2]);
    out.array(m.legFlags);
    out.padTo(offsets[3]);
    out.array(m.legStyle);
    out.padTo(offsets[4]);
    out.array(m.legSurvey);
    out.padTo(offsets[5]);
    out.array(m.legDays);
    out.padTo(offsets[6]);
    out.array(m.stationFlags);
    out.padTo(offsets[7]);
    out.array(m.stationSurvey);
    out.padTo(offsets[8]);
    out.array(m.xsectStation);
    out.padTo(offsets[9]);
    out.floats(m.xsectLrud.size(), [&](size_t i) { return m.xsectLrud[i]; });
    out.padTo(offsets[10]);
    out.array(m.xsectFlags);
    return s;
}

std::string NamesJson(const model::Model &m) {
    std::string out;
    out.reserve(m.nameChars.size() + 3 * m.stationCount() + 2);
    out += '[';
    for (uint32_t s = 0; s < m.stationCount(); ++s) {
        if (s) out += ',';
        AppendJsonString(out, m.stationNameOf(s));
    }
    out += ']';
    return out;
}

}  // namespace web
