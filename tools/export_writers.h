// The writers of the export formats and what they share: what to write, chosen from the model
// once, and a buffered output with the number and text forms each format needs.
#ifndef SURVEY_EXPORT_WRITERS_H
#define SURVEY_EXPORT_WRITERS_H

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "names.h"
#include "utf8.h"

namespace survey::exporting {

enum Kind : uint8_t { kNormal, kSplay, kSurface, kDuplicate };
inline constexpr int kKinds = 4;
const char *KindWord(Kind k);  // "normal", "splay", "surface", "duplicate"

// The legs of one survey and kind.
struct LegGroup {
    uint32_t survey;
    Kind kind;
    size_t begin, end;  // range of Plan::legs
    double length = 0;
    int32_t day1 = model::kNoDay, day2 = model::kNoDay;  // earliest and latest dated day
};

// Each survey's name in some output form (as JSON, as a CSV field...), made the first time it is
// asked for: full names of every survey together grow with the square of the depth, so only
// those an export writes are made.
class SurveyTexts {
public:
    template <class Make>
    SurveyTexts(const model::Model &m, Make make)
        : m_(m), make_(make), texts_(m.surveys.size()), made_(m.surveys.size(), 0) {}
    const std::string &operator()(uint32_t s) {
        if (!made_[s]) {
            texts_[s] = make_(m_.surveyName(s, model::kShownNameMax));
            made_[s] = 1;
        }
        return texts_[s];
    }

private:
    const model::Model &m_;
    std::function<std::string(const std::string &)> make_;
    std::vector<std::string> texts_;
    std::vector<char> made_;
};

struct Plan {
    const model::Model &m;
    std::vector<uint32_t> legs;      // the kept legs, grouped by survey, then kind, each in file order
    std::vector<LegGroup> groups;    // in survey order, then kind
    // The kept stations with a name, in station order. A point that has only the empty name
    // of an unnamed point (a splay end) is a leg end only.
    std::vector<uint32_t> stations;
    std::vector<double> lon, lat;    // per station, for the geographic formats
    bool keepSplays = true, keepSurface = true;
    std::string surveyTitle(uint32_t survey) const;  // a survey's name for people; the root's is the title
    bool keepsLeg(uint32_t leg) const;
    Kind kindOf(uint32_t leg) const;
    // Calls f with each name of a station that is not empty, the first first, as the exports
    // write names (a long one shortened to its last levels); each view lasts until the next.
    template <class F>
    void forEachName(uint32_t station, F f) const {
        forEachNameIndex(station, [&](uint32_t name) { f(names_(name)); });
    }
    // The same with each name in the two parts of NameText::parts, so that a huge own level is
    // written from the model rather than copied first.
    template <class F>
    void forEachNameParts(uint32_t station, F f) const {
        forEachNameIndex(station, [&](uint32_t name) { f(names_.parts(name)); });
    }
    // The first name that is not empty; "" for a leg end. The view lasts until the next name.
    std::string_view nameOf(uint32_t station) const {
        const uint32_t first = m.stationName[station];
        if (first != model::kNone && !m.nameEmpty(first)) return names_(first);
        auto at = std::lower_bound(m.otherNames.begin(), m.otherNames.end(), std::pair<uint32_t, uint32_t>{station, 0});
        for (; at != m.otherNames.end() && at->first == station; ++at)
            if (!m.nameEmpty(at->second)) return names_(at->second);
        return {};
    }
    // The station's flags as exported: without the unnamed point's flag that a named point
    // gets from an unnamed point at the same place.
    uint8_t flagsOf(uint32_t station) const { return m.stationFlags[station] & ~model::kStationUnnamed; }
    explicit Plan(const model::Model &model) : m(model), names_(model, model::kShownNameMax) {}

private:
    mutable model::NameText names_;

    template <class F>
    void forEachNameIndex(uint32_t station, F f) const {
        const uint32_t first = m.stationName[station];
        if (first != model::kNone && !m.nameEmpty(first)) f(first);
        auto at = std::lower_bound(m.otherNames.begin(), m.otherNames.end(), std::pair<uint32_t, uint32_t>{station, 0});
        for (; at != m.otherNames.end() && at->first == station; ++at)
            if (!m.nameEmpty(at->second)) f(at->second);
    }
};

// Walks s, handing plain ASCII bytes to ascii and whole other sequences (or a bad byte, with
// ok false and code point U+FFFD) to other.
template <class Ascii, class Other>
void WalkUtf8(std::string_view s, Ascii ascii, Other other) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ascii(static_cast<char>(c));
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t n = model::Utf8SequenceAt(s, i, &cp);
        other(s.substr(i, n ? n : 1), n ? cp : 0xfffd, n != 0);
        i += n ? n : 1;
    }
}

// Whether a station is an entrance or a fixed point, the ones maps and GPS units want.
inline bool MarkedStation(uint8_t flags) { return (flags & (model::kStationEntrance | model::kStationFixed)) != 0; }

// Output through a large buffer; the first failure is kept and ends the writing. Without a
// file the output stays in text().
class Out {
public:
    explicit Out(FILE *f) : f_(f) {
        if (f) buf_.reserve(kChunk + 4096);
    }
    void put(std::string_view s) {
        // Text longer than the buffer goes straight out rather than through a copy of its size.
        if (f_ && s.size() > kChunk) return putLong(s);
        buf_.append(s);
        if (buf_.size() >= kChunk) drain();
    }
    void put(char c) {
        buf_.push_back(c);
        if (buf_.size() >= kChunk) drain();
    }
    // A number with a fixed count of decimals (at most 9), rounded half away from zero.
    void num(double v, int decimals);
    void num(uint64_t v) {
        char b[24];
        auto r = std::to_chars(b, b + sizeof b, v);
        put(std::string_view(b, static_cast<size_t>(r.ptr - b)));
    }
    bool finish();  // writes what is left; false when any write failed
    uint64_t written() const { return written_ + buf_.size(); }
    const std::string &text() const { return buf_; }

private:
    static constexpr size_t kChunk = 1 << 20;
    void drain();
    void putLong(std::string_view s);
    FILE *f_;
    std::string buf_;
    uint64_t written_ = 0;
    bool failed_ = false;
};

// Text in each format's quoting. Bytes that are not UTF-8 become U+FFFD in JSON, XML and
// CSV; XML also replaces the control characters it cannot hold.
void PutJsonString(Out &o, std::string_view s);
// One JSON string of a name's two parts (NameText::parts), the one and then the other.
void PutJsonString(Out &o, std::pair<std::string_view, std::string_view> parts);
void PutXmlText(Out &o, std::string_view s);
void PutCsvField(Out &o, std::string_view s);
// DXF text in the code page the file declares, Windows-1252; other characters as \U+XXXX,
// control bytes and bad bytes as '?'.
void PutDxfText(Out &o, std::string_view s);

// The day as an ISO date; a group's date as one date or an ISO interval "from/to".
std::string IsoDay(int32_t day);
std::string GroupDate(const LegGroup &g);

// Calls begin(station), then point(station) for each further station, then end(), for each
// run of the group's legs in which each leg starts where the one before ended.
template <class Begin, class Point, class End>
void ForEachPolyline(const Plan &p, const LegGroup &g, Begin begin, Point point, End end) {
    uint32_t last = model::kNone;
    bool open = false;
    for (size_t i = g.begin; i < g.end; ++i) {
        uint32_t leg = p.legs[i];
        uint32_t from = p.m.legEnds[2 * leg], to = p.m.legEnds[2 * leg + 1];
        if (!open || from != last) {
            if (open) end();
            begin(from);
            open = true;
        }
        point(to);
        last = to;
    }
    if (open) end();
}

void WriteGeoJson(const Plan &p, Out &o);
void WriteKml(const Plan &p, Out &o);
void WriteGpx(const Plan &p, Out &o);
void WriteDxf(const Plan &p, Out &o);
void WriteCsvStations(const Plan &p, Out &o);
void WriteCsvLegs(const Plan &p, Out &o);
// glTF 2.0, as GLB or as JSON with the buffer inline; false with err when it cannot be held.
// held, when given, receives the bytes it held beside the model.
bool WriteGltf(const Plan &p, Out &o, bool binary, std::string &err, size_t *held = nullptr);

}  // namespace survey::exporting

#endif
