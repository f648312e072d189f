// survey export: loads the model once, picks the legs and stations to write, reprojects the
// stations to longitude and latitude for the map formats, and writes one format.
#include "export.h"

#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "export_writers.h"
#include "formats.h"
#include "numbers.h"
#include "output.h"
#include "text_out.h"
#include "words.h"
#include "writer.h"
#include "model.h"
#include "escape.h"
#include "utf8.h"

namespace survey {

namespace exporting {

const char *KindWord(Kind k) {
    switch (k) {
    case kNormal: return "normal";
    case kSplay: return "splay";
    case kSurface: return "surface";
    case kDuplicate: return "duplicate";
    }
    // Reached only by a value outside the enumeration.
    return "normal";
}

std::string Plan::surveyTitle(uint32_t survey) const {
    // Survey 0 stands for the whole file. Its title is the survey filter if one was given, else
    // the file's title, else the file name without its directories.
    if (survey != 0) return m.surveyName(survey, model::kShownNameMax);
    if (!m.surveyFilter.empty()) return m.surveyFilter;
    if (!m.title.empty()) return m.title;
    return std::filesystem::path(m.file).filename().string();
}

bool Plan::keepsLeg(uint32_t leg) const {
    uint8_t f = m.legFlags[leg];
    // Each test can drop the leg by itself: a surface splay stays only if both splays and surface
    // legs are kept.
    return (keepSplays || !(f & model::kLegSplay)) && (keepSurface || !(f & model::kLegSurface));
}

// A leg with several of the flags is drawn as the most particular: a surface splay is a splay.
Kind Plan::kindOf(uint32_t leg) const {
    uint8_t f = m.legFlags[leg];
    // The order of the tests is the order of precedence: splay, then duplicate, then surface. A
    // duplicated surface leg is therefore a duplicate.
    if (f & model::kLegSplay) return kSplay;
    if (f & model::kLegDuplicate) return kDuplicate;
    if (f & model::kLegSurface) return kSurface;
    return kNormal;
}

void Out::drain() {
    // Without a file nothing is written and the buffer is left as it is, so its text stays in
    // memory.
    if (!f_) return;
    // After one failed write nothing more is sent, but the buffer is still emptied and counted.
    // Writers can thus carry on without checking, and finish() reports the failure.
    if (!failed_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
    written_ += buf_.size();
    buf_.clear();
}

void Out::putLong(std::string_view s) {
    // What is already in the buffer comes earlier in the file, so it has to go out before this
    // text, which bypasses the buffer.
    drain();
    if (!failed_ && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) failed_ = true;
    written_ += s.size();
}

void Out::num(double v, int decimals) {
    char b[numbers::kWidest];
    put(numbers::Fixed(v, decimals, b));
}

bool Out::finish() {
    drain();
    if (!f_) return true;
    // The C library may hold data of its own, so a full disk can show up as late as this flush.
    if (std::fflush(f_) != 0 || std::ferror(f_)) failed_ = true;
    return !failed_;
}

namespace {

// Whether s is printable ASCII without any of the characters Special: text that needs no care.
template <char... Special>
bool plain(std::string_view s) {
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // The fold adds one comparison for each character in Special. With none given it is false,
        // so plain<> tests for printable ASCII alone.
        if (u < 0x20 || u >= 0x7f || ((c == Special) || ...)) return false;
    }
    return true;
}

}  // namespace

void PutJsonString(Out &o, std::string_view s) {
    model::PutJsonString(s, [&](std::string_view piece) { o.put(piece); });
}

void PutJsonString(Out &o, std::pair<std::string_view, std::string_view> parts) {
    const auto put = [&](std::string_view piece) { o.put(piece); };
    // Writes two pieces as one JSON string, so the caller need not join them first. Each part is
    // escaped separately between a single pair of quotes.
    o.put('"');
    model::PutJsonChars(parts.first, put);
    model::PutJsonChars(parts.second, put);
    o.put('"');
}

void PutXmlText(Out &o, std::string_view s) {
    model::PutXmlText(s, [&](std::string_view piece) { o.put(piece); });
}

void PutCsvField(Out &o, std::string_view s) {
    // The short way for most fields: no quoting, doubling or decoding is needed, so the text goes
    // out in one piece.
    if (plain<',', '"'>(s)) return o.put(s);
    // Just these four characters force quotes; a field with accents alone is decoded below but
    // stays unquoted. Inside quotes a quote is doubled, so a"b becomes "a""b".
    bool quote = s.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quote) o.put('"');
    WalkUtf8(
        s,
        [&](char c) {
            if (c == '"') o.put('"');
            // Bytes that are not valid UTF-8 are replaced in the sequence handler, so the file as
            // a whole stays valid UTF-8.
            o.put(c);
        },
        [&](std::string_view seq, uint32_t, bool ok) { o.put(ok ? seq : model::kUtf8Replacement); });
    if (quote) o.put('"');
}

namespace {

// The byte of a character in Windows-1252, or 0 when it has none.
unsigned char Windows1252(uint32_t cp) {
    // In this range the byte equals the code point.
    if (cp >= 0xa0 && cp <= 0xff) return static_cast<unsigned char>(cp);
    static constexpr uint16_t high[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                          0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                          0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                          0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
    // Entry i belongs to byte 0x80 + i, so 0x20ac at index 0 gives 0x80. Zero entries are bytes
    // without a character, and the test for them keeps code point 0 from matching one.
    for (int i = 0; i < 32; ++i)
        if (high[i] != 0 && high[i] == cp) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

}  // namespace

// Each character takes the first form that can hold it: its Windows-1252 byte, else \U+ with four
// hex digits, else a question mark. U+00E9 becomes the byte 0xe9, U+0416 becomes \U+0416, and
// anything above U+FFFF becomes "?". Control characters also become "?", since a line break inside
// a value would upset DXF's line-based pairs.
void PutDxfText(Out &o, std::string_view s) {
    if (plain<>(s)) return o.put(s);
    WalkUtf8(
        s,
        [&](char c) { o.put(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c); },
        [&](std::string_view, uint32_t cp, bool ok) {
            // 0 means there is no such byte. Bad sequences are not looked up at all and fall
            // through to the question mark.
            if (unsigned char b = ok ? Windows1252(cp) : 0) return o.put(static_cast<char>(b));
            if (!ok || cp > 0xffff) return o.put('?');
            char b[16];
            std::snprintf(b, sizeof b, "\\U+%04X", static_cast<unsigned>(cp));
            o.put(b);
        });
}

std::string IsoDay(int32_t day) {
    // Day 25567 becomes time 0, which is 1970-01-01, and earlier days give negative times. The sum
    // is done in 64 bits so that the multiplication by 86400 does not overflow.
    return IsoTime(static_cast<time_t>(static_cast<int64_t>(day) - 25567) * 86400, true);
}

std::string GroupDate(const LegGroup &g) {
    // Testing day1 is enough, because choose() sets both days from the first dated leg of the
    // group. A span is written as two days with a slash between.
    if (g.day1 == model::kNoDay) return "";
    return g.day1 == g.day2 ? IsoDay(g.day1) : IsoDay(g.day1) + "/" + IsoDay(g.day2);
}

}  // namespace exporting

namespace {

using namespace exporting;

// From the file's coordinate system to WGS 84 longitude and latitude, made once per export.
class Reprojection {
public:
    Reprojection() : ctx_(proj_context_create()) {
        // PROJ's own words for a failure come through its log; its error codes say less.
        proj_log_level(ctx_, PJ_LOG_ERROR);
        // PROJ keeps this object's address for its log, so the object must stay where it is for as
        // long as the context lives. A later message replaces an earlier one.
        proj_log_func(ctx_, this, [](void *self, int, const char *msg) {
            if (msg) static_cast<Reprojection *>(self)->lastMessage_ = msg;
        });
        // Old-style "+init=epsg:32633" as cs2cs reads it.
        proj_context_use_proj4_init_rules(ctx_, 1);
    }
    ~Reprojection() {
        // The transformation belongs to the context and so is released before it. pj_ is still
        // null if create() failed or was not called.
        if (pj_) proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    // A copy would release the same PROJ objects twice, and the log would go on writing into the
    // first object.
    Reprojection(const Reprojection &) = delete;
    Reprojection &operator=(const Reprojection &) = delete;

    // Must succeed before run() is called, as it makes the transformation run() uses. On false,
    // why holds the reason, worded to follow "cannot be used: ".
    bool create(const std::string &cs, std::string &why) {
        PJ *src = crs(cs);
        // A bare PROJ string ("+proj=utm +zone=33") describes an operation; as a coordinate
        // system PROJ wants it marked as one.
        if (!src && !cs.empty() && cs[0] == '+' && cs.find("type=crs") == std::string::npos) src = crs(cs + " +type=crs");
        if (!src) return failure(why, "not a coordinate system");
        // Survey coordinates are metres east, north and up: a geographic, geocentric or
        // vertical system would take them for something else.
        std::string kind = horizontalKind(src);
        if (!kind.empty()) {
            proj_destroy(src);
            why = "it is " + kind + ", and survey coordinates are projected metres";
            return false;
        }
        PJ *wgs84 = proj_create(ctx_, "EPSG:4326");
        PJ *op = wgs84 ? proj_create_crs_to_crs_from_pj(ctx_, src, wgs84, nullptr, nullptr) : nullptr;
        // Neither system is needed once the operation exists, and both are released whether or not
        // it could be made.
        proj_destroy(src);
        if (wgs84) proj_destroy(wgs84);
        // EPSG:4326 is latitude first; maps and RFC 7946 want longitude first.
        if (op) {
            // This returns a new object, so the one it was made from is released separately.
            pj_ = proj_normalize_for_visualization(ctx_, op);
            proj_destroy(op);
        }
        return pj_ ? true : failure(why, "no way from it to longitude and latitude");
    }

    // Fills lon and lat for every station; false with the first station that has none.
    bool run(Plan &p, const std::string &file, std::string &err) {
        // The plan's lon and lat arrays double as input and output: x and y are copied in, then
        // PROJ overwrites them in place. They are indexed by the model's station number, so
        // stations left out of the export are converted too.
        const model::Model &m = p.m;
        size_t n = m.stationCount();
        p.lon.resize(n);
        p.lat.resize(n);
        // Heights need a scratch array, because PROJ changes them too and the model's must stay as
        // they are. Working in batches keeps it at 32 KiB on the stack: 10000 stations go as 4096,
        // 4096 and 1808.
        constexpr size_t kBatch = 4096;
        double z[kBatch];
        for (size_t at = 0; at < n; at += kBatch) {
            size_t k = std::min(kBatch, n - at);
            for (size_t i = 0; i < k; ++i) {
                const img_point &q = m.positions[at + i];
                p.lon[at + i] = q.x;
                p.lat[at + i] = q.y;
                z[i] = q.z;
            }
            // All three arrays are tightly packed, hence a stride of one double each. No time is
            // passed, which PROJ allows as a null pointer with a count of 0.
            proj_trans_generic(pj_, PJ_FWD, p.lon.data() + at, sizeof(double), k, p.lat.data() + at, sizeof(double),
                               k, z, sizeof(double), k, nullptr, 0, 0);
            for (size_t i = 0; i < k; ++i) {
                double lon = p.lon[at + i], lat = p.lat[at + i];
                // PROJ marks a point it cannot convert with an infinite value, which the finite
                // test catches. The range test catches results that are numbers but no place on
                // Earth.
                if (std::isfinite(lon) && std::isfinite(lat) && std::fabs(lon) <= 180 && std::fabs(lat) <= 90) continue;
                size_t s = at + i;
                // Read from the model again for the message, since lon and lat no longer hold the
                // survey coordinates.
                const img_point &q = m.positions[s];
                // May be 0 when the result was merely out of range; the message then says so
                // instead of giving PROJ's words.
                int e = proj_errno(pj_);
                char where[96];
                std::snprintf(where, sizeof where, "(%.2f, %.2f)", q.x, q.y);
                std::string name(p.nameOf(static_cast<uint32_t>(s)));
                err = file + ": station " + (name.empty() ? std::string("at ") : ShownName(name) + " at ") + where +
                      ": cannot be put in longitude and latitude" +
                      (e ? std::string(": ") + proj_context_errno_string(ctx_, e) : std::string(": out of range"));
                return false;
            }
        }
        return true;
    }

private:
    PJ *crs(const std::string &cs) {
        // Cleared for each attempt, so that failure() does not report a message left by an earlier
        // one.
        lastMessage_.clear();
        PJ *c = proj_create(ctx_, cs.c_str());
        // proj_create also accepts operations and other objects; those are released here and count
        // as no coordinate system. The caller owns what is returned.
        if (c && !proj_is_crs(c)) {
            proj_destroy(c);
            c = nullptr;
        }
        return c;
    }

    // "" for a projected or engineering system (alone, bound to WGS 84 or with a vertical
    // part); else what it is, in words.
    std::string horizontalKind(PJ *c) {
        PJ_TYPE t = proj_get_type(c);
        // Wrappers are opened until a plain system is found: a bound one through its source, a
        // compound one through its first part, the horizontal one. A projected system with heights
        // is thus judged by its projected part and accepted.
        if (t == PJ_TYPE_BOUND_CRS || t == PJ_TYPE_COMPOUND_CRS) {
            PJ *inner = t == PJ_TYPE_BOUND_CRS ? proj_get_source_crs(ctx_, c) : proj_crs_get_sub_crs(ctx_, c, 0);
            if (!inner) return "a coordinate system of no known kind";
            std::string k = horizontalKind(inner);
            proj_destroy(inner);
            return k;
        }
        switch (t) {
        case PJ_TYPE_PROJECTED_CRS:
        case PJ_TYPE_ENGINEERING_CRS: return "";
        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
        case PJ_TYPE_GEOGRAPHIC_3D_CRS:
        case PJ_TYPE_GEOGRAPHIC_CRS: return "geographic (degrees of longitude and latitude)";
        case PJ_TYPE_GEOCENTRIC_CRS: return "geocentric";
        case PJ_TYPE_VERTICAL_CRS: return "vertical (heights only)";
        default: return "a coordinate system of no known kind";
        }
    }

    // PROJ's message ("crs not found") or its error in words, else the fallback.
    bool failure(std::string &why, const char *fallback) {
        // Always returns false, so that callers can return its result directly.
        std::string msg = lastMessage_;
        // "proj_create: crs not found": the function's name tells the user nothing.
        size_t colon = msg.find(": ");
        // Cuts just a prefix that starts with "proj_", so a message that has a colon for other
        // reasons is kept whole.
        if (colon != std::string::npos && msg.compare(0, 5, "proj_") == 0) msg = msg.substr(colon + 2);
        int e = proj_context_errno(ctx_);
        why = !msg.empty() ? msg : e ? proj_context_errno_string(ctx_, e) : fallback;
        return false;
    }

    PJ_CONTEXT *ctx_;
    PJ *pj_ = nullptr;
    std::string lastMessage_;
};

// Sorts the kept legs by survey and then kind with a counting sort, makes one group for each run,
// and then picks the stations. The key is survey * kKinds + kind. Legs of equal key stay in file
// order, which keeps traverses together.
void choose(Plan &p) {
    const model::Model &m = p.m;
    size_t keys = m.surveys.size() * kKinds;
    std::vector<size_t> start(keys + 1, 0);
    // Counts are stored one place to the right, so that the running sum turns them into start
    // positions. Three legs with keys 2, 0, 2 out of three keys give 0, 1, 0, 2, then 0, 1, 1, 3:
    // key 2 occupies places 1 and 2.
    for (uint32_t l = 0; l < m.legCount(); ++l)
        if (p.keepsLeg(l)) ++start[m.legSurvey[l] * kKinds + p.kindOf(l) + 1];
    for (size_t k = 0; k < keys; ++k) start[k + 1] += start[k];
    p.legs.resize(start[keys]);
    // A second set of positions that moves on as legs are placed; start must stay unchanged, as it
    // gives the bounds of the groups below.
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (uint32_t l = 0; l < m.legCount(); ++l)
        if (p.keepsLeg(l)) p.legs[fill[m.legSurvey[l] * kKinds + p.kindOf(l)]++] = l;
    for (size_t k = 0; k < keys; ++k) {
        // Equal bounds mean no kept leg has this survey and kind, so no empty groups are made.
        if (start[k] == start[k + 1]) continue;
        // Division and remainder take the key apart again into its survey and kind.
        LegGroup g{static_cast<uint32_t>(k / kKinds), static_cast<Kind>(k % kKinds), start[k], start[k + 1]};
        for (size_t i = g.begin; i < g.end; ++i) {
            uint32_t l = p.legs[i];
            // Added before the date test, so undated legs count towards the length though not
            // towards the date span.
            g.length += m.legLength(l);
            int32_t d1 = m.legDays[2 * l], d2 = m.legDays[2 * l + 1];
            if (d1 == model::kNoDay) continue;
            // The group runs from the earliest first day to the latest last day of its dated legs;
            // kNoDay means no dated leg has been met yet.
            if (g.day1 == model::kNoDay || d1 < g.day1) g.day1 = d1;
            if (g.day2 == model::kNoDay || d2 > g.day2) g.day2 = d2;
        }
        p.groups.push_back(g);
    }
    for (uint32_t s = 0; s < m.stationCount(); ++s) {
        // Unnamed stations are not exported as points, but legs that touch them remain in the
        // plan.
        if (m.stationName[s] == model::kNone || p.nameOf(s).empty()) continue;
        uint8_t f = p.flagsOf(s);
        // Only-surface stations go with the surface legs; an entrance is on both sides.
        if (!p.keepSurface && (f & model::kStationSurface) && !(f & model::kStationUnderground)) continue;
        p.stations.push_back(s);
    }
}

}  // namespace

namespace {

// The format to write: --to, else OUT's ending; the two may not disagree. Null after a
// message (a usage error).
const formats::ExportFormat *FormatToWrite(const ExportOptions &opt) {
    // Standard output has no ending, so there is no format by name and --to must be given.
    const formats::ExportFormat *byName = opt.out == "-" ? nullptr : formats::ExportFormatOfFile(opt.out);
    if (opt.to.empty()) {
        if (byName) return byName;
        if (opt.out == "-")
            Fail("standard output has no ending to take the format from: give --to " + formats::ExportNames(false));
        else
            Fail(ShownOutput(opt.out) + ": unknown export format: use " + formats::ExportNames(true) + ", or --to");
        return nullptr;
    }
    const formats::ExportFormat *f = formats::ExportFormatNamed(opt.to);
    if (!f) {
        Fail("unknown export format \"" + opt.to + "\": use " + formats::ExportNames(false));
        return nullptr;
    }
    // Both lookups give a pointer to a format entry, so comparing addresses compares formats. An
    // ending that names no format is no conflict: --to then decides.
    if (byName && byName != f) {
        Fail(ShownOutput(opt.out) + ": the ending names " + byName->name + " but --to is " + f->name +
             ": give the file the ending of its format");
        return nullptr;
    }
    return f;
}

}  // namespace

// Returns 2 for a usage error, 1 when the input or the output fails, and 0 when the file is in
// place. Loading, choosing and reprojecting all come before the output is opened, so a failure
// there leaves an existing file alone.
int RunExport(const ExportOptions &opt, ExportStats *stats) {
    const formats::ExportFormat *format = FormatToWrite(opt);
    if (!format) return 2;
    if (opt.csvLegs && format->id != formats::Export::Csv) return Fail("--legs is for CSV only"), 2;
    // Checked before the input is loaded, so that a large file is not read only to be refused.
    if (!NotTheInput(opt.out, opt.in)) return 1;

    std::unique_ptr<model::Model> loaded = LoadInput(opt.in, true);
    if (!loaded) return 1;
    const model::Model &m = *loaded;
    if (!m.status.complete) return Fail(StoppedAt(opt.in.shown(), m.status)), 1;
    if (NoSurveyData(m.version, m.items.total())) return Fail(opt.in.shown() + ": holds no survey data"), 1;
    // Tested on both legs and labels, as a survey may have stations without any legs of its own.
    if (!opt.in.survey.empty() && m.legCount() == 0 && m.items.labels == 0)
        return Fail(opt.in.shown() + ": no survey \"" + opt.in.survey + "\" in the file"), 1;

    // The plan refers to the model rather than copying it, so loaded must live until the writers
    // and the statistics are done.
    Plan plan(m);
    plan.keepSplays = !opt.noSplays;
    plan.keepSurface = !opt.noSurface;
    // Reads the two keep settings, which therefore have to be set first.
    choose(plan);

    std::string err;
    if (format->geographic) {
        // A system given by the user takes the place of the file's, even if the file has one.
        std::string cs = !opt.cs.empty() ? opt.cs : m.cs.value_or("");
        if (cs.empty()) {
            Fail(opt.in.shown() + ": no coordinate system, which longitude and latitude need: give one with --cs");
            return 1;
        }
        Reprojection proj;
        std::string why;
        if (!proj.create(cs, why)) {
            // The message names where the text came from, the file or --cs, so the user knows
            // which of them to correct.
            Fail((opt.cs.empty() ? opt.in.shown() + ": coordinate system " : "--cs ") + Quoted(cs) +
                 " cannot be used: " + why);
            return 1;
        }
        // Stops at the first station that cannot be converted, so no map is written with stations
        // missing or misplaced.
        if (!proj.run(plan, opt.in.shown(), err)) return Fail(err), 1;
    }

    output::File output(opt.out);
    if (!OpenOutput(output, opt.in)) return 1;
    Out o(output.stream());
    size_t held = 0;  // what a writer held beside the plan, the glTF's walls
    switch (format->id) {
    case formats::Export::GeoJson: WriteGeoJson(plan, o); break;
    case formats::Export::Kml: WriteKml(plan, o); break;
    case formats::Export::Gpx: WriteGpx(plan, o); break;
    case formats::Export::Dxf: WriteDxf(plan, o); break;
    case formats::Export::Csv: opt.csvLegs ? WriteCsvLegs(plan, o) : WriteCsvStations(plan, o); break;
    case formats::Export::Gltf:
    case formats::Export::Glb:
        // The only writer here that can refuse by itself. Returning before the commit means its
        // partial output is not put in place.
        if (!WriteGltf(plan, o, format->id == formats::Export::Glb, err, &held))
            return Fail(ShownOutput(opt.out) + ": " + err), 1;
        break;
    }
    // A failed write shows in the output's own error, which names the reason.
    o.finish();
    // The result of finish() above is not used, because a write error also shows in the stream,
    // which the commit reports on.
    if (!output.commit(err)) return Fail(err), 1;
    if (stats) {
        stats->modelBytes = m.memoryBytes();
        // Capacities rather than sizes, since this measures memory held and not entries in use.
        stats->extraBytes = plan.legs.capacity() * sizeof(uint32_t) + plan.groups.capacity() * sizeof(LegGroup) +
                            plan.stations.capacity() * sizeof(uint32_t) +
                            (plan.lon.capacity() + plan.lat.capacity()) * sizeof(double) + held;
        stats->outputBytes = o.written();
    }
    return 0;
}

Command AddExport(CLI::App &app) {
    // Shared between the parser, which fills the fields through references, and the returned
    // action, which runs after parsing and keeps them alive.
    auto opt = std::make_shared<ExportOptions>();
    CLI::App *c = app.add_subcommand(
        "export", "Write a survey for maps, GIS and CAD: GeoJSON, KML, GPX (longitude and latitude), DXF, CSV; or as a 3D model: glTF");
    AddInput(c, opt->in, "Survey file", true, "an export format is given with --to; --format names the input's format");
    c->add_option("OUT", opt->out, "File to write, or - for standard output; its ending picks the format")
        ->required();
    c->add_option("--to", opt->to, formats::ExportNames(false) + ": the format to write, when OUT's ending does not say");
    c->add_option("--cs", opt->cs,
                  "The survey's coordinate system (EPSG:32633, a PROJ string, ...), in place of the file's");
    // The switches are stored as "no" options so that false, their default, keeps everything;
    // RunExport turns them round for the plan.
    c->add_flag("--no-splays", opt->noSplays, "Leave out splay legs");
    c->add_flag("--no-surface", opt->noSurface, "Leave out surface legs and surface stations");
    c->add_flag("--legs", opt->csvLegs, "CSV: one row per leg instead of per station");
    return {c, [opt] { return RunExport(*opt); }};
}

}  // namespace survey
