#include "viewer_api.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "escape.h"
#include "payload_layout.h"
#include "traverses.h"
#include "walls.h"

namespace web {

namespace {

// The page reads the flags by the table's names: they are the model's.
static_assert(layout::flags::kLegSurface == model::kLegSurface && layout::flags::kLegDuplicate == model::kLegDuplicate &&
              layout::flags::kLegSplay == model::kLegSplay);
static_assert(layout::flags::kStationSurface == model::kStationSurface &&
              layout::flags::kStationUnderground == model::kStationUnderground &&
              layout::flags::kStationEntrance == model::kStationEntrance &&
              layout::flags::kStationExported == model::kStationExported &&
              layout::flags::kStationFixed == model::kStationFixed &&
              layout::flags::kStationUnnamed == model::kStationUnnamed &&
              layout::flags::kStationWall == model::kStationWall);
static_assert(layout::flags::kXsectLast == model::kXsectLast);
static_assert(layout::styles::kNone == model::kStyleNone && layout::kNone == model::kNone);

std::string isoTime(time_t t, bool dateOnly) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "";
    char buf[64];
    std::strftime(buf, sizeof buf, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string dayText(int32_t day) { return isoTime(static_cast<time_t>(int64_t{day} - 25567) * 86400, true); }

// A small JSON writer: the keys are known, numbers are written in their shortest exact form.
// The text goes through a buffer of its own into the string in large pieces: a large survey
// writes millions of small ones.
class Json {
public:
    explicit Json(size_t expected) { out_.reserve(expected); }
    // The text written so far; what is written next starts a new text.
    std::string take() {
        flush();
        std::string text = std::move(out_);
        out_.clear();
        return text;
    }

    Json &open(char c) {
        sep();
        put(c);
        first_ = true;
        return *this;
    }
    Json &close(char c) {
        put(c);
        first_ = false;
        return *this;
    }
    // For the text of list elements after the first, written apart: the next value follows a
    // comma.
    Json &after() {
        first_ = false;
        return *this;
    }
    // k: a key of this file's own, which needs no escaping; written with its quotes and colon in
    // one copy of a known length, as keys are most of a list's text.
    template <size_t N>
    Json &key(const char (&k)[N]) {
        sep();
        char *at = room(N + 2);
        at[0] = '"';
        std::memcpy(at + 1, k, N - 1);
        at[N] = '"';
        at[N + 1] = ':';
        n_ += N + 2;
        first_ = true;
        return *this;
    }
    Json &str(std::string_view v) {
        sep();
        model::PutJsonString(v, [&](std::string_view piece) { put(piece); });
        return *this;
    }
    Json &null() {
        sep();
        put("null");
        return *this;
    }
    Json &boolean(bool v) {
        sep();
        put(v ? "true" : "false");
        return *this;
    }
    template <class T>
    Json &num(T v) {
        sep();
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(v)) {
                put("null");
                return *this;
            }
        }
        char *at = room(kNumberRoom);
        n_ = static_cast<size_t>(std::to_chars(at, at + kNumberRoom, v).ptr - buf_);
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

private:
    static constexpr size_t kNumberRoom = 64;  // more than any number's shortest form
    void sep() {
        if (!first_) put(',');
        first_ = false;
    }
    // Room for n more bytes in the buffer, which n must fit.
    char *room(size_t n) {
        if (n_ + n > sizeof buf_) flush();
        return buf_ + n_;
    }
    void put(char c) {
        *room(1) = c;
        ++n_;
    }
    void put(std::string_view s) {
        if (s.size() > sizeof buf_ / 2) {
            flush();
            out_.append(s);
            return;
        }
        std::memcpy(room(s.size()), s.data(), s.size());
        n_ += s.size();
    }
    void flush() {
        out_.append(buf_, n_);
        n_ = 0;
    }

    std::string out_;
    char buf_[1 << 16];
    size_t n_ = 0;
    bool first_ = true;
};

// An array lent to a payload sent in pieces: where it goes among the bytes made (their count
// before it), and its bytes.
struct Lent {
    size_t madeBefore;
    std::string_view bytes;
};

// Runs make(k) for each part k of the work, all but the first on threads of their own, and
// returns once all are done, throwing here what one of them threw. A part that gets no thread
// runs here.
template <class Make>
void InParts(size_t parts, const Split &split, Make make) {
    std::vector<std::exception_ptr> errors(parts);
    auto run = [&](size_t k) {
        try {
            make(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts);
    for (size_t k = 1; k < parts; ++k) {
        bool started = false;
        if (!split.refuseThread || !split.refuseThread()) {
            try {
                threads.emplace_back(run, k);
                started = true;
            } catch (const std::system_error &) {
            }
        }
        if (!started) run(k);
    }
    run(0);
    for (std::thread &t : threads) t.join();
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
}

// How many parts to make count items in, at least perPart items each (about a millisecond's
// work): one for a small survey, where a thread costs more than it saves.
size_t PartsFor(size_t count, const Split &split, size_t perPart = 100000) {
    return std::clamp<size_t>(count / perPart, 1, std::max<size_t>(split.mostParts, 1));
}

// Items begin to end - 1 of count, for part k of parts.
std::pair<size_t, size_t> PartOf(size_t count, size_t k, size_t parts) {
    return {count * k / parts, count * (k + 1) / parts};
}

// The JSON text of count list elements, made in parts side by side: write(j, i) writes element
// i; about `per` bytes each.
template <class Write>
std::vector<std::string> ListInParts(size_t count, const Split &split, size_t perPart, size_t per, Write write) {
    const size_t parts = PartsFor(count, split, perPart);
    std::vector<std::string> out(parts);
    InParts(parts, split, [&](size_t k) {
        const auto [begin, end] = PartOf(count, k, parts);
        auto j = std::make_unique<Json>(per * (end - begin) + 64);
        if (begin > 0) j->after();
        for (size_t i = begin; i < end; ++i) write(*j, i);
        out[k] = j->take();
    });
    return out;
}

uint32_t u32(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("model.bin: too large for the layout");
    return static_cast<uint32_t>(n);
}

// Appends little-endian values to one string that was reserved to its final size. Where the
// payload is sent in pieces, arrays of the model lent to it are not copied but noted as pieces
// between the bytes made.
class Out {
public:
    Out(std::string &s, std::vector<Lent> *lent) : s_(s), lent_(lent) {}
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
    // An array that outlives the payload's pieces (the model's): sent from where it is when
    // its bytes are the payload's.
    template <class T>
    void lend(const std::vector<T> &v) {
        if constexpr (std::endian::native == std::endian::little || sizeof(T) == 1) {
            if (lent_) return lend(std::string_view(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T)));
        }
        array(v);
    }
    // Bytes that outlive the payload's pieces, in the payload's byte order: sent from where they
    // are.
    void lend(std::string_view bytes) {
        if (!lent_) {
            s_.append(bytes);
            return;
        }
        if (!bytes.empty()) lent_->push_back({s_.size(), bytes});
        lentBytes_ += bytes.size();
    }
    // Values as Float32, per at a time: get(i, to) puts them for i from 0 to count - 1.
    template <size_t per, class Get>
    void floats(size_t count, Get get) {
        constexpr size_t kRun = 1024;
        float buf[kRun * per];
        for (size_t i = 0; i < count; i += kRun) {
            const size_t n = std::min(kRun, count - i);
            for (size_t k = 0; k < n; ++k) get(i + k, buf + per * k);
            flushFloats(buf, per * n);
        }
    }
    void padTo(size_t offset) { s_.append(offset - size(), '\0'); }
    // The payload's length so far, lent arrays included.
    size_t size() const { return s_.size() + lentBytes_; }

private:
    void flushFloats(const float *buf, size_t k) {
        if constexpr (std::endian::native == std::endian::little) {
            s_.append(reinterpret_cast<const char *>(buf), k * sizeof(float));
        } else {
            for (size_t i = 0; i < k; ++i) value(buf[i]);
        }
    }
    std::string &s_;
    std::vector<Lent> *lent_;
    size_t lentBytes_ = 0;
};

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// The table's name for the type of values T.
template <class T>
constexpr layout::Type TypeOf() {
    using layout::Type;
    if constexpr (std::is_same_v<T, uint8_t>) return Type::U8;
    else if constexpr (std::is_same_v<T, int8_t>) return Type::I8;
    else if constexpr (std::is_same_v<T, uint32_t>) return Type::U32;
    else if constexpr (std::is_same_v<T, int32_t>) return Type::I32;
    else if constexpr (std::is_same_v<T, float>) return Type::F32;
    else {
        static_assert(std::is_same_v<T, double>);
        return Type::F64;
    }
}

// A binary payload laid out by its table (layout.json, which the page reads it with): the
// header's fields where the table puts them, then the sections in the table's order, each on an
// 8-byte boundary. P is the table's namespace as a type (ModelTable, WallsTable).
template <class P>
class Payload {
public:
    static constexpr size_t N = P::kSectionCount;

    // The header, zero but for the magic, the version and the header size; the counts come
    // next, with count(), before layOut().
    // lent: where arrays lent to the payload are noted rather than copied (null: copied).
    explicit Payload(std::string &s, std::vector<Lent> *lent = nullptr) : s_(s), out_(s, lent), lent_(lent) {
        s_.assign(P::kHeaderSize, '\0');
        static_assert(sizeof P::kMagic == 8 && P::kMagicLength == 8 && P::kOffsetsLength == N);
        std::memcpy(s_.data() + P::kMagicAt, P::kMagic, sizeof P::kMagic);
        put(P::kVersionAt, P::kVersion);
        put(P::kHeaderSizeAt, P::kHeaderSize);
    }

    template <class T>
    void put(uint32_t at, T v) {
        static_assert(std::is_arithmetic_v<T>);
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        if constexpr (std::endian::native != std::endian::little) std::reverse(b, b + sizeof v);
        std::memcpy(s_.data() + at, b, sizeof v);
    }
    void count(uint32_t at, size_t n) { put(at, u32(n)); }

    // Places the sections by the counts in the header, writes their offsets and the whole size,
    // and reserves it unless the payload is made in pieces.
    void layOut() {
        size_t at = s_.size();
        for (size_t i = 0; i < N; ++i) {
            const layout::Section &sec = P::kSections[i];
            at = align8(at);
            offsets_[i] = u32(at);
            unsigned char b[4];
            std::memcpy(b, s_.data() + sec.countAt, 4);
            const size_t n = b[0] | size_t{b[1]} << 8 | size_t{b[2]} << 16 | size_t{b[3]} << 24;
            sizes_[i] = layout::SizeOf(sec.type) * sec.per * n;
            at += sizes_[i];
        }
        total_ = u32(at);
        for (size_t i = 0; i < N; ++i) put(P::kOffsetsAt + 4 * uint32_t(i), offsets_[i]);
        put(P::kTotalAt, total_);
        if (!lent_) s_.reserve(total_);
    }

    // Section I, of values of type T, written by write(out): in the table's order, as many
    // values as the table and the counts say.
    template <size_t I, class T, class Write>
    void section(Write write) {
        static_assert(I < N);
        static_assert(TypeOf<T>() == P::kSections[I].type, "the section's values are not of its layout's type");
        if (I != next_) throw std::logic_error(std::string("payload section ") + P::kSections[I].name + " out of order");
        out_.padTo(offsets_[I]);
        write(out_);
        if (out_.size() != size_t{offsets_[I]} + sizes_[I]) {
            throw std::logic_error(std::string("payload section ") + P::kSections[I].name +
                                   " is not as long as its layout says");
        }
        ++next_;
    }

    // Checks that every section is in.
    void done() const {
        if (next_ != N) throw std::logic_error("payload sections missing");
    }

private:
    std::string &s_;
    Out out_;
    const std::vector<Lent> *lent_;
    uint32_t offsets_[N] = {};
    size_t sizes_[N] = {};
    uint32_t total_ = 0;
    size_t next_ = 0;
};

}  // namespace

void AppendJsonString(std::string &out, std::string_view s) {
    model::PutJsonString(s, [&](std::string_view piece) { out.append(piece); });
}

std::array<double, 3> ModelOrigin(const model::Model &m) {
    img_point o = model::LocalOrigin(m);
    return {o.x, o.y, o.z};
}

std::unique_ptr<const PayloadPieces> SurveyJsonPieces(const model::Model &m, const Split &split) {
    const std::vector<model::Traverse> traverses = model::Traverses(m);
    auto made = std::make_unique<PayloadPieces>();
    // About what it comes to, so that the text is not copied as it grows.
    Json j(4096 + m.file.size() + m.title.size());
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
    made->Add(j.take());
    // Each level's own label and its parent, never a full name: full names grow with the square
    // of the depth, and a crafted file of a few kilobytes can nest thousands of levels. Of its
    // figures only what the survey tree shows: a file may hold 100 000 surveys.
    for (std::string &part : ListInParts(m.surveys.size(), split, 10000, 128, [&](Json &p, size_t i) {
             const model::Survey &s = m.surveys[i];
             p.open('{');
             p.key("label").str(s.label);
             p.key("parent").num(s.parent);
             p.key("stations").num(s.stations);
             p.key("legs").num(s.legs);
             p.key("length").num(s.figures.length);
             p.close('}');
         }))
        made->Add(std::move(part));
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
    made->Add(j.take());
    for (std::string &part : ListInParts(traverses.size(), split, 2000, 192, [&](Json &p, size_t i) {
             const model::Traverse &t = traverses[i];
             const model::ErrorInfo &e = m.errors[t.record];
             p.open('{');
             p.key("firstLeg");
             t.firstLeg == model::kNone ? p.null() : p.num(t.firstLeg);
             p.key("legs").num(e.legs);
             p.key("length").num(e.length);
             p.key("E").num(e.E);
             p.key("H").num(e.H);
             p.key("V").num(e.V);
             p.key("perLeg");
             std::isnan(t.perLeg) ? p.null() : p.num(t.perLeg);
             p.key("survey").num(t.survey);
             p.close('}');
         }))
        made->Add(std::move(part));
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
    made->Add(j.take());
    return made;
}

std::string SurveyJson(const model::Model &m) { return http::Joined(SurveyJsonPieces(m)->pieces); }

void PayloadPieces::Add(std::string bytes) {
    made.push_back(std::move(bytes));
    if (!made.back().empty()) pieces.emplace_back(made.back());
}

size_t PayloadPieces::size() const { return http::Size(pieces); }

size_t DefaultMostParts() {
    constexpr size_t kMostParts = 4;
    return std::min<size_t>(kMostParts, std::max(1u, std::thread::hardware_concurrency()));
}

std::unique_ptr<const PayloadPieces> ModelBinPieces(const model::Model &m, const Split &split) {
    using P = layout::ModelPayload;
    auto made = std::make_unique<PayloadPieces>();
    const auto origin = ModelOrigin(m);

    // The values converted to Float32, in parts made side by side; the payload lends them.
    const size_t stations = m.stationCount(), sizes = m.xsectLrud.size();
    const size_t positionParts = PartsFor(stations, split), sizeParts = PartsFor(sizes, split);
    std::vector<std::string> converted(positionParts + sizeParts);
    InParts(converted.size(), split, [&](size_t k) {
        std::string &to = converted[k];
        Out out(to, nullptr);
        if (k < positionParts) {
            // Plain names, not a structured binding: Clang 14 cannot capture one in a lambda.
            const auto part = PartOf(stations, k, positionParts);
            const size_t begin = part.first, end = part.second;
            to.reserve(12 * (end - begin));
            out.floats<3>(end - begin, [&](size_t i, float *f) {
                const img_point pt = m.positions[begin + i];
                f[0] = static_cast<float>(pt.x - origin[0]);
                f[1] = static_cast<float>(pt.y - origin[1]);
                f[2] = static_cast<float>(pt.z - origin[2]);
            });
        } else {
            const auto part = PartOf(sizes, k - positionParts, sizeParts);
            const size_t begin = part.first, end = part.second;
            to.reserve(4 * (end - begin));
            out.floats<1>(end - begin, [&](size_t i, float *f) { *f = static_cast<float>(m.xsectLrud[begin + i]); });
        }
    });
    std::vector<std::string_view> parts;
    for (std::string &part : converted) parts.emplace_back(made->made.emplace_back(std::move(part)));

    std::string &s = made->made.emplace_back();
    std::vector<Lent> lent;
    Payload<P> p(s, &lent);
    p.count(P::kStationsAt, stations);
    p.count(P::kLegsAt, m.legCount());
    p.count(P::kCrossSectionsAt, m.xsectCount());
    p.count(P::kSurveysAt, m.surveys.size());
    static_assert(P::kOriginLength == 3);
    for (uint32_t i = 0; i < 3; ++i) p.put(P::kOriginAt + 8 * i, origin[i]);
    p.layOut();

    auto lendParts = [&](Out &out, size_t from, size_t count) {
        for (size_t k = from; k < from + count; ++k) out.lend(parts[k]);
    };
    p.section<P::kPositions, float>([&](Out &out) { lendParts(out, 0, positionParts); });
    p.section<P::kLegEnds, uint32_t>([&](Out &out) { out.lend(m.legEnds); });
    p.section<P::kLegFlags, uint8_t>([&](Out &out) { out.lend(m.legFlags); });
    p.section<P::kLegStyle, uint8_t>([&](Out &out) { out.lend(m.legStyle); });
    p.section<P::kLegSurvey, uint32_t>([&](Out &out) { out.lend(m.legSurvey); });
    p.section<P::kLegDays, int32_t>([&](Out &out) { out.lend(m.legDays); });
    p.section<P::kStationFlags, uint8_t>([&](Out &out) { out.lend(m.stationFlags); });
    p.section<P::kStationSurvey, uint32_t>([&](Out &out) { out.lend(m.stationSurvey); });
    p.section<P::kXsectStation, uint32_t>([&](Out &out) { out.lend(m.xsectStation); });
    p.section<P::kXsectLrud, float>([&](Out &out) { lendParts(out, positionParts, sizeParts); });
    p.section<P::kXsectFlags, uint8_t>([&](Out &out) { out.lend(m.xsectFlags); });
    p.done();

    // The header and padding, cut where each lent piece goes.
    size_t at = 0;
    for (const Lent &l : lent) {
        if (l.madeBefore > at) made->pieces.emplace_back(s.data() + at, l.madeBefore - at);
        made->pieces.push_back(l.bytes);
        at = l.madeBefore;
    }
    if (s.size() > at) made->pieces.emplace_back(s.data() + at, s.size() - at);
    return made;
}

std::string ModelBin(const model::Model &m) { return http::Joined(ModelBinPieces(m)->pieces); }

namespace {

std::string WallsBinOf(const model::Model &m, model::WallSource source) {
    using P = layout::WallsPayload;
    const model::Walls w = model::BuildWalls(m, source, model::LocalOrigin(m));
    std::string s;
    Payload<P> p(s);
    p.count(P::kStationsAt, m.stationCount());
    p.count(P::kLegsAt, m.legCount());
    p.count(P::kVerticesAt, w.vertexCount());
    p.count(P::kTrianglesAt, w.triangleCount());
    static_assert(P::kOriginLength == 3);
    const double origin[3] = {w.origin.x, w.origin.y, w.origin.z};
    for (uint32_t i = 0; i < 3; ++i) p.put(P::kOriginAt + 8 * i, origin[i]);
    p.layOut();

    p.section<P::kPositions, float>([&](Out &out) { out.array(w.positions); });
    // Normals as signed bytes, x y z and a zero: a third of the floats' size, and finer than
    // shading can show.
    p.section<P::kNormals, int8_t>([&](Out &out) {
        for (size_t i = 0; i < w.vertexCount(); ++i) {
            for (int c = 0; c < 3; ++c) out.value(static_cast<int8_t>(std::lround(w.normals[3 * i + c] * 127.0f)));
            out.value(int8_t{0});
        }
    });
    p.section<P::kVertexLeg, uint32_t>([&](Out &out) { out.array(w.vertexLeg); });
    p.section<P::kIndices, uint32_t>([&](Out &out) { out.array(w.indices); });
    p.done();
    return s;
}

}  // namespace

std::string WallsBin(const model::Model &m) { return WallsBinOf(m, model::WallSource::CrossSections); }
std::string SplayWallsBin(const model::Model &m) { return WallsBinOf(m, model::WallSource::Splays); }

namespace {

// A name as its survey (-1 when it is kept whole) and its own level.
void AppendName(std::string &out, const model::Model &m, uint32_t nameIndex) {
    const uint32_t survey = m.nameSurvey[nameIndex];
    if (survey == model::kNone)
        out += "-1";
    else
        out += std::to_string(survey);
    out += ',';
    AppendJsonString(out, m.nameLevel(nameIndex));
}

}  // namespace

std::unique_ptr<const PayloadPieces> NamesJsonPieces(const model::Model &m, const Split &split) {
    const size_t stations = m.stationCount();
    auto made = std::make_unique<PayloadPieces>();
    made->Add("{\"surveys\":[");
    for (std::string &part : ListInParts(stations, split, 100000, 6, [&](Json &p, size_t s) {
             const uint32_t n = m.stationName[s];
             if (n == model::kNone || m.nameSurvey[n] == model::kNone)
                 p.num(-1);
             else
                 p.num(m.nameSurvey[n]);
         }))
        made->Add(std::move(part));
    made->Add("],\"levels\":[");
    const size_t perLevel = 3 + m.nameChars.size() / std::max<size_t>(stations, 1);
    for (std::string &part : ListInParts(stations, split, 100000, perLevel, [&](Json &p, size_t s) {
             const uint32_t n = m.stationName[s];
             p.str(n == model::kNone ? std::string_view{} : m.nameLevel(n));
         }))
        made->Add(std::move(part));
    made->Add("]}");
    return made;
}

std::string NamesJson(const model::Model &m) { return http::Joined(NamesJsonPieces(m)->pieces); }

std::string OtherNamesJson(const model::Model &m) {
    std::string out = "[";
    for (const auto &[station, name] : m.otherNames) {
        if (out.size() > 1) out += ',';
        out += '[';
        out += std::to_string(station);
        out += ',';
        AppendName(out, m, name);
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace web
