#include "viewer_api.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <vector>

#include "escape.h"
#include "traverses.h"
#include "walls.h"

namespace web {

namespace {



std::string isoTime(time_t t, bool dateOnly) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "";
    char buf[64];
    std::strftime(buf, sizeof buf, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string dayText(int32_t day) { return isoTime(static_cast<time_t>(int64_t{day} - 25567) * 86400, true); }

// A small JSON writer: the keys are known, numbers are written in their shortest exact form.
struct Json {
    std::string out;
    bool first = true;
    void sep() {
        if (!first) out += ',';
        first = false;
    }
    Json &open(char c) {
        sep();
        out += c;
        first = true;
        return *this;
    }
    Json &close(char c) {
        out += c;
        first = false;
        return *this;
    }
    Json &key(std::string_view k) {
        sep();
        AppendJsonString(out, k);
        out += ':';
        first = true;
        return *this;
    }
    Json &str(std::string_view v) {
        sep();
        AppendJsonString(out, v);
        return *this;
    }
    Json &null() {
        sep();
        out += "null";
        return *this;
    }
    Json &boolean(bool v) {
        sep();
        out += v ? "true" : "false";
        return *this;
    }
    template <class T>
    Json &num(T v) {
        sep();
        char buf[64];
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) {
                out += "null";
                return *this;
            }
        }
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
        return *this;
    }
    Json &point(double x, double y, double z) {
        open('[');
        num(x).num(y).num(z);
        return close(']');
    }
    Json &figures(const model::Figures &f, bool hasStations) {
        open('{');
        key("length").num(f.length);
        key("splayLength").num(f.splayLength);
        key("surfaceLength").num(f.surfaceLength);
        key("duplicateLength").num(f.duplicateLength);
        key("zMin");
        hasStations ? num(f.zMin) : null();
        key("zMax");
        hasStations ? num(f.zMax) : null();
        key("horizontalExtent").num(f.horizontalExtent);
        return close('}');
    }
};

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

// Places the arrays of a binary payload after its header, each on an 8-byte boundary: their
// offsets, and the payload's whole size.
template <size_t N>
uint32_t LayOut(size_t headerSize, const size_t (&sizes)[N], uint32_t (&offsets)[N]) {
    size_t at = headerSize;
    for (size_t i = 0; i < N; ++i) {
        at = align8(at);
        offsets[i] = u32(at);
        at += sizes[i];
    }
    return u32(at);
}

}  // namespace

void AppendJsonString(std::string &out, std::string_view s) {
    model::PutJsonString(s, [&](std::string_view piece) { out.append(piece); });
}

std::array<double, 3> ModelOrigin(const model::Model &m) {
    img_point o = model::LocalOrigin(m);
    return {o.x, o.y, o.z};
}

std::string SurveyJson(const model::Model &m) {
    Json j;
    j.open('{');
    j.key("file").str(m.file);
    j.key("format").str(model::FormatName(m.version));
    j.key("version").num(m.version);
    j.key("title").str(m.title);
    j.key("cs");
    if (m.cs)
        j.str(*m.cs);
    else
        j.null();
    j.key("datestamp").str(m.datestamp);
    j.key("date");
    if (m.date == -1)
        j.null();
    else
        j.str(isoTime(m.date, false));
    j.key("dateRange");
    if (m.dayRange) {
        j.open('{');
        j.key("from").str(dayText(m.dayRange->first));
        j.key("to").str(dayText(m.dayRange->second));
        j.close('}');
    } else {
        j.null();
    }
    j.key("extendedElevation").boolean(m.extendedElevation);
    j.key("separator").str(std::string_view(&m.separator, 1));
    j.key("items").open('{');
    j.key("moves").num(m.items.moves);
    j.key("legs").num(m.items.legs);
    j.key("labels").num(m.items.labels);
    j.key("crossSections").num(m.items.crossSections);
    j.key("crossSectionEnds").num(m.items.crossSectionEnds);
    j.key("errorInfo").num(m.items.errorInfo);
    j.close('}');
    j.key("counts").open('{');
    j.key("stations").num(m.stationCount());
    j.key("legs").num(m.legCount());
    j.key("crossSections").num(m.xsectCount());
    j.key("surveys").num(m.surveys.size());
    j.close('}');
    const model::Figures &f = m.figures();
    const bool any = m.stationCount() != 0;
    j.key("bbox");
    if (any) {
        j.open('{');
        j.key("min").point(f.min.x, f.min.y, f.min.z);
        j.key("max").point(f.max.x, f.max.y, f.max.z);
        j.close('}');
    } else {
        j.null();
    }
    auto origin = ModelOrigin(m);
    j.key("origin").point(origin[0], origin[1], origin[2]);
    j.key("figures").figures(f, any);

    j.key("surveys").open('[');
    // Each level's own label and its parent, never a full name: full names grow with the square
    // of the depth, and a crafted file of a few kilobytes can nest thousands of levels.
    for (const model::Survey &s : m.surveys) {
        j.open('{');
        j.key("label").str(s.label);
        j.key("parent").num(s.parent);
        j.key("stations").num(s.stations);
        j.key("legs").num(s.legs);
        j.key("figures").figures(s.figures, s.stations != 0);
        j.close('}');
    }
    j.close(']');

    j.key("highestEntrance");
    if (f.highestEntrance == model::kNone) {
        j.null();
    } else {
        j.open('{');
        j.key("station").num(f.highestEntrance);
        j.key("z").num(m.positions[f.highestEntrance].z);
        j.close('}');
    }

    j.key("traverses").open('[');
    for (const model::Traverse &t : model::Traverses(m)) {
        const model::ErrorInfo &e = m.errors[t.record];
        j.open('{');
        j.key("firstLeg");
        t.firstLeg == model::kNone ? j.null() : j.num(t.firstLeg);
        j.key("legs").num(e.legs);
        j.key("length").num(e.length);
        j.key("E").num(e.E);
        j.key("H").num(e.H);
        j.key("V").num(e.V);
        j.key("perLeg");
        std::isnan(t.perLeg) ? j.null() : j.num(t.perLeg);
        j.key("survey").num(t.survey);
        j.close('}');
    }
    j.close(']');

    const model::Status &st = m.status;
    j.key("status").open('{');
    j.key("complete").boolean(st.complete);
    if (st.complete) {
        j.key("stoppedAt").null();
        j.key("error").null();
        j.key("errorCode").null();
        j.key("line").null();
        j.key("lineFault").null();
        j.key("summary").null();
    } else {
        j.key("stoppedAt").num(st.stoppedAt);
        j.key("error").str(st.reason);
        j.key("errorCode").str(model::ErrorCodeName(st.code));
        j.key("line");
        st.line ? j.num(st.line) : j.null();
        j.key("lineFault");
        st.lineFault.empty() ? j.null() : j.str(st.lineFault);
        j.key("summary").str(model::StopWords(st));
    }
    j.close('}');
    j.close('}');
    return std::move(j.out);
}

std::string ModelBin(const model::Model &m) {
    const size_t S = m.stationCount(), L = m.legCount(), X = m.xsectCount();
    const size_t sizes[11] = {12 * S, 8 * L, L, L, 4 * L, 8 * L, S, 4 * S, 4 * X, 16 * X, X};
    uint32_t offsets[11];
    const uint32_t total = LayOut(kModelBinHeaderSize, sizes, offsets);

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

namespace {

std::string WallsBinOf(const model::Model &m, model::WallSource source) {
    const model::Walls w = model::BuildWalls(m, source, model::LocalOrigin(m));
    const size_t V = w.vertexCount(), T = w.triangleCount();
    const size_t sizes[4] = {12 * V, 4 * V, 4 * V, 12 * T};
    uint32_t offsets[4];
    const uint32_t total = LayOut(kWallsBinHeaderSize, sizes, offsets);

    std::string s;
    s.reserve(total);
    Out out(s);
    s.append("VORDAWB", 8);
    out.value(kWallsBinVersion);
    out.value(kWallsBinHeaderSize);
    out.value(u32(m.stationCount()));
    out.value(u32(m.legCount()));
    out.value(u32(V));
    out.value(u32(T));
    for (double v : {w.origin.x, w.origin.y, w.origin.z}) out.value(v);
    for (uint32_t o : offsets) out.value(o);
    out.value(total);
    out.padTo(kWallsBinHeaderSize);
    out.padTo(offsets[0]);
    out.array(w.positions);
    out.padTo(offsets[1]);
    // Normals as signed bytes, x y z and a zero: a third of the floats' size, and finer than
    // shading can show.
    for (size_t i = 0; i < V; ++i) {
        for (int c = 0; c < 3; ++c) out.value(static_cast<int8_t>(std::lround(w.normals[3 * i + c] * 127.0f)));
        out.value(int8_t{0});
    }
    out.padTo(offsets[2]);
    out.array(w.vertexLeg);
    out.padTo(offsets[3]);
    out.array(w.indices);
    return s;
}

}  // namespace

std::string WallsBin(const model::Model &m) { return WallsBinOf(m, model::WallSource::CrossSections); }
std::string SplayWallsBin(const model::Model &m) { return WallsBinOf(m, model::WallSource::Splays); }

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

std::string OtherNamesJson(const model::Model &m) {
    std::string out = "[";
    for (const auto &[station, name] : m.otherNames) {
        if (out.size() > 1) out += ',';
        out += '[';
        out += std::to_string(station);
        out += ',';
        AppendJsonString(out, m.name(name));
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace web
