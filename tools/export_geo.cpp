// The map formats, in WGS 84 longitude and latitude: GeoJSON, KML and GPX. Heights stay the
// file's own, above the datum of its coordinate system.
#include <algorithm>
#include <array>

#include "export_writers.h"
#include "words.h"
#include "writer.h"

namespace survey::exporting {

namespace {

// A millionth of a degree is 11 cm; eight decimals keep the survey's centimetres.
constexpr int kDegreeDecimals = 8, kMetreDecimals = 2;

// Each station flag byte as a JSON array of words, made once.
std::array<std::string, 256> makeFlagArrays() {
    std::array<std::string, 256> a;
    for (int f = 0; f < 256; ++f) {
        std::string words = StationFlagWords(f), s = "[";
        size_t start = 0;
        // Cuts the comma-separated words at each comma. With "a,b", start goes 0, 2, 4 and the
        // last word ends at the end of the text, giving ["a","b"]; an empty text skips the loop
        // and gives []. A length of s above 1 means that a word already follows the bracket.
        while (start < words.size()) {
            size_t comma = words.find(',', start);
            if (comma == std::string::npos) comma = words.size();
            if (s.size() > 1) s += ',';
            // The word goes between the quotes unescaped, so a flag word must not hold a quote or
            // a backslash.
            s += '"' + words.substr(start, comma - start) + '"';
            start = comma + 1;
        }
        a[f] = s + "]";
    }
    return a;
}

// Each station flag byte as the properties ,"surface":true,"underground":false,... for the
// bits that have a word, made once. The unnamed point's flag is never exported.
std::array<std::string, 256> makeFlagBooleans() {
    std::array<std::string, 256> a;
    for (int f = 0; f < 256; ++f)
        for (int bit = 0; bit < 8; ++bit) {
            // Asks for the word of one bit alone. A text that starts with "0x" counts as no name,
            // and that bit gets no property. The others are written as true or false, so every
            // station has the same set of keys.
            std::string word = StationFlagWords(1 << bit);
            if (word.rfind("0x", 0) == 0 || (1 << bit) == model::kStationUnnamed) continue;
            a[f] += ",\"" + word + "\":" + (f & (1 << bit) ? "true" : "false");
        }
    return a;
}

// Longitude comes before latitude, as both GeoJSON and KML want it. The arrays lon and lat are
// indexed by station, like the model's positions, from which the height is taken unchanged.
void putLonLat(const Plan &p, Out &o, uint32_t s, char sep) {
    o.num(p.lon[s], kDegreeDecimals);
    o.put(sep);
    o.num(p.lat[s], kDegreeDecimals);
    o.put(sep);
    o.num(p.m.positions[s].z, kMetreDecimals);
}

void putJsonPosition(const Plan &p, Out &o, uint32_t s) {
    o.put('[');
    putLonLat(p, o, s, ',');
    o.put(']');
}

// For a point of several names, an element tag that lists all of them, the first first, after
// the first as the point's name.
void putXmlNames(const Plan &p, Out &o, uint32_t s, const char *tag) {
    // Counts the names in a pass of its own, because the opening tag must not be written for a
    // point whose single name the caller has already put out.
    size_t count = 0;
    p.forEachName(s, [&](std::string_view) { ++count; });
    if (count < 2) return;
    o.put('<');
    o.put(tag);
    o.put('>');
    bool first = true;
    p.forEachName(s, [&](std::string_view n) {
        if (!first) o.put(", ");
        first = false;
        PutXmlText(o, n);
    });
    o.put("</");
    o.put(tag);
    o.put('>');
}

// The marked stations (entrances, fixed points), grouped by survey in survey order.
std::vector<uint32_t> markedBySurvey(const Plan &p) {
    std::vector<uint32_t> out;
    for (uint32_t s : p.stations)
        if (MarkedStation(p.flagsOf(s))) out.push_back(s);
    // A stable sort keeps the stations of one survey in the order of p.stations. WriteKml needs
    // the sorting by survey to walk this list beside the leg groups.
    std::stable_sort(out.begin(), out.end(),
                     [&](uint32_t a, uint32_t b) { return p.m.stationSurvey[a] < p.m.stationSurvey[b]; });
    return out;
}

}  // namespace

// Writes one MultiLineString feature for each leg group, then one Point feature for each station.
// Everything goes straight to the output in one pass, so commas are put before an element, once it
// is known that another came first.
void WriteGeoJson(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    o.put("{\"type\":\"FeatureCollection\",\"features\":[\n");
    bool first = true;
    auto next = [&] {
        if (!first) o.put(",\n");
        first = false;
    };
    // Each survey's name as JSON, made once for its groups and stations.
    SurveyTexts surveyNames(m, [](const std::string &name) {
        // This Out serves as a buffer: the name is escaped into it and read back as text, ready to
        // be put out for each group and station of the survey.
        Out text(nullptr);
        PutJsonString(text, name);
        return text.text();
    });
    for (const LegGroup &g : p.groups) {
        next();
        o.put("{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiLineString\",\"coordinates\":[");
        bool firstLine = true;
        // The three callbacks get the first station of a line, each further station, and the
        // line's end. They open the array of positions, add to it and close it.
        ForEachPolyline(
            p, g,
            [&](uint32_t s) {
                if (!firstLine) o.put(',');
                firstLine = false;
                o.put('[');
                putJsonPosition(p, o, s);
            },
            [&](uint32_t s) {
                o.put(',');
                putJsonPosition(p, o, s);
            },
            [&] { o.put(']'); });
        o.put("]},\"properties\":{\"survey\":");
        o.put(surveyNames(g.survey));
        o.put(",\"kind\":\"");
        o.put(KindWord(g.kind));
        o.put("\",\"legs\":");
        // Counts legs, not lines: a group from 10 to 14 has 4 legs, however they are joined into
        // polylines.
        o.num(static_cast<uint64_t>(g.end - g.begin));
        o.put(",\"length\":");
        o.num(g.length, kMetreDecimals);
        o.put(",\"date\":");
        std::string date = GroupDate(g);
        if (date.empty()) o.put("null");
        else PutJsonString(o, date);
        o.put("}}");
    }

    // Cross-sections by station, to walk beside the stations.
    std::vector<std::pair<uint32_t, uint32_t>> xs;
    // A cross-section without a station is left out, as there is no feature to hold it.
    for (uint32_t x = 0; x < m.xsectCount(); ++x)
        if (m.xsectStation[x] != model::kNone) xs.emplace_back(m.xsectStation[x], x);
    // Pairs sort by station and then by cross-section number, so several sections at one station
    // keep the model's order.
    std::sort(xs.begin(), xs.end());
    // Moves only forward through xs during the station loop, which therefore needs p.stations in
    // ascending order; a station that came after a higher one would miss its sections.
    size_t at = 0;

    // Both tables depend on nothing but the flag byte, so they are built on the first call and
    // kept for later exports.
    static const std::array<std::string, 256> flags = makeFlagArrays();
    static const std::array<std::string, 256> flagBooleans = makeFlagBooleans();
    for (uint32_t s : p.stations) {
        // Shares the flag with the leg groups, so the first station gets a comma only if a group
        // was written before it.
        o.put(first ? "" : ",\n");
        first = false;
        o.put("{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":");
        putJsonPosition(p, o, s);
        o.put("},\"properties\":{\"name\":");
        // The first name is "name" and the first of "names"; each is written from its parts, so
        // that a huge own level is not copied.
        bool firstName = true;
        // The first name is written twice: names A and B give "name":"A","names":["A","B"].
        p.forEachNameParts(s, [&](std::pair<std::string_view, std::string_view> n) {
            if (firstName) {
                PutJsonString(o, n);
                o.put(",\"names\":[");
            } else {
                o.put(',');
            }
            firstName = false;
            PutJsonString(o, n);
        });
        // Without names the callback has not run, so the empty name and the opening of the array
        // are written here; the bracket below then closes an empty list.
        if (firstName) o.put("\"\",\"names\":[");
        o.put("],\"survey\":");
        o.put(surveyNames(m.stationSurvey[s]));
        o.put(",\"flags\":");
        uint8_t f = p.flagsOf(s);
        o.put(flags[f]);
        // The flags also one by one, for a GIS that keeps no lists.
        o.put(flagBooleans[f]);
        o.put(",\"height\":");
        o.num(m.positions[s].z, kMetreDecimals);
        while (at < xs.size() && xs[at].first < s) ++at;
        if (at < xs.size() && xs[at].first == s) {
            o.put(",\"xsect\":[");
            // Leaves at on the first section of a later station, ready for the next round.
            for (bool firstX = true; at < xs.size() && xs[at].first == s; ++at, firstX = false) {
                if (!firstX) o.put(',');
                const std::array<double, 4> lrud = m.lrud(xs[at].second);
                // The keys carry the punctuation around them, the first one opening the object.
                // Their order must match that of the values from lrud.
                static const char *const keys[] = {"{\"l\":", ",\"r\":", ",\"u\":", ",\"d\":"};
                for (int k = 0; k < 4; ++k) {
                    o.put(keys[k]);
                    // Not measured: null, not a negative length.
                    if (lrud[k] < 0) o.put("null");
                    else o.num(lrud[k], kMetreDecimals);
                }
                o.put('}');
            }
            o.put(']');
        }
        o.put("}}");
    }
    o.put("\n]}\n");
}

// Writes the styles first, then one folder for each survey that has leg groups or marked stations,
// holding both.
void WriteKml(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    o.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>");
    PutXmlText(o, p.surveyTitle(0));
    o.put("</name>\n");
    // Colours are aabbggrr.
    static const char *const lineStyles[kKinds][2] = {
        {"ff0000ff", "2"}, {"ffa0a0a0", "1"}, {"ff00c000", "2"}, {"ff00a5ff", "2"}};
    // The style ids are the kind words, and the placemarks below refer to them by the same words.
    // The rows of lineStyles are picked by the number of the kind, so they must follow the order
    // of Kind.
    for (int k = 0; k < kKinds; ++k) {
        o.put("<Style id=\"");
        o.put(KindWord(static_cast<Kind>(k)));
        o.put("\"><LineStyle><color>");
        o.put(lineStyles[k][0]);
        o.put("</color><width>");
        o.put(lineStyles[k][1]);
        o.put("</width></LineStyle></Style>\n");
    }
    o.put("<Style id=\"entrance\"><IconStyle><color>ff00ffff</color></IconStyle></Style>\n");
    o.put("<Style id=\"fixed\"><IconStyle><color>ffff00ff</color></IconStyle></Style>\n");

    std::vector<uint32_t> marked = markedBySurvey(p);
    size_t g = 0, s = 0;
    while (g < p.groups.size() || s < marked.size()) {
        // Takes the lower survey at the front of the two lists. Groups of surveys 1 and 3 with
        // stations of 2 and 3 give folders 1, 2 and 3, the last with both. A finished list counts
        // as kNone, which must be above every survey number. Each round uses up at least one
        // entry, so the loop ends.
        uint32_t survey = std::min(g < p.groups.size() ? p.groups[g].survey : model::kNone,
                                   s < marked.size() ? m.stationSurvey[marked[s]] : model::kNone);
        o.put("<Folder><name>");
        PutXmlText(o, p.surveyTitle(survey));
        o.put("</name>\n");
        for (; g < p.groups.size() && p.groups[g].survey == survey; ++g) {
            const LegGroup &lg = p.groups[g];
            o.put("<Placemark><name>");
            o.put(KindWord(lg.kind));
            o.put(" legs</name><styleUrl>#");
            o.put(KindWord(lg.kind));
            o.put("</styleUrl><MultiGeometry>\n");
            // In KML a space separates positions and commas separate the numbers within one, hence
            // the space before every station but the first.
            ForEachPolyline(
                p, lg,
                [&](uint32_t st) {
                    o.put("<LineString><altitudeMode>absolute</altitudeMode><coordinates>");
                    putLonLat(p, o, st, ',');
                },
                [&](uint32_t st) {
                    o.put(' ');
                    putLonLat(p, o, st, ',');
                },
                [&] { o.put("</coordinates></LineString>\n"); });
            o.put("</MultiGeometry></Placemark>\n");
        }
        for (; s < marked.size() && m.stationSurvey[marked[s]] == survey; ++s) {
            uint32_t st = marked[s];
            o.put("<Placemark><name>");
            PutXmlText(o, p.nameOf(st));
            o.put("</name>");
            putXmlNames(p, o, st, "description");
            o.put("<styleUrl>#");
            // A station that is both an entrance and fixed is shown as an entrance.
            o.put(p.flagsOf(st) & model::kStationEntrance ? "entrance" : "fixed");
            o.put("</styleUrl><Point><altitudeMode>absolute</altitudeMode><coordinates>");
            putLonLat(p, o, st, ',');
            o.put("</coordinates></Point></Placemark>\n");
        }
        o.put("</Folder>\n");
    }
    o.put("</Document>\n</kml>\n");
}

void WriteGpx(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    o.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<gpx version=\"1.1\" creator=\"survey\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n<metadata><name>");
    PutXmlText(o, p.surveyTitle(0));
    o.put("</name></metadata>\n");
    // Leaves the element open after the height, so that the caller can add a waypoint's name and
    // type or close a track point at once. Latitude and longitude are attributes here, which is
    // why putLonLat is not used.
    auto point = [&](const char *tag, uint32_t st) {
        o.put('<');
        o.put(tag);
        o.put(" lat=\"");
        o.num(p.lat[st], kDegreeDecimals);
        o.put("\" lon=\"");
        o.num(p.lon[st], kDegreeDecimals);
        o.put("\"><ele>");
        o.num(m.positions[st].z, kMetreDecimals);
        o.put("</ele>");
    };
    // The schema wants every waypoint before the first track.
    for (uint32_t st : p.stations) {
        uint8_t f = p.flagsOf(st);
        if (!MarkedStation(f)) continue;
        point("wpt", st);
        o.put("<name>");
        PutXmlText(o, p.nameOf(st));
        o.put("</name>");
        // GPX 1.1 fixes the order of a waypoint's children: ele, name, desc, type.
        putXmlNames(p, o, st, "desc");
        o.put("<type>");
        o.put(f & model::kStationEntrance ? "entrance" : "fixed");
        o.put("</type></wpt>\n");
    }
    // The inner loop advances g, so neighbouring groups of one survey, of whatever kind, share a
    // track. Groups of a survey that were not adjacent would start another track with the same
    // name.
    for (size_t g = 0; g < p.groups.size();) {
        uint32_t survey = p.groups[g].survey;
        o.put("<trk><name>");
        PutXmlText(o, p.surveyTitle(survey));
        o.put("</name>\n");
        for (; g < p.groups.size() && p.groups[g].survey == survey; ++g)
            ForEachPolyline(
                p, p.groups[g],
                [&](uint32_t st) {
                    // Each polyline gets its own segment, as points within one segment are read as
                    // connected.
                    o.put("<trkseg>");
                    point("trkpt", st);
                    o.put("</trkpt>");
                },
                [&](uint32_t st) {
                    point("trkpt", st);
                    o.put("</trkpt>");
                },
                [&] { o.put("</trkseg>\n"); });
        o.put("</trk>\n");
    }
    o.put("</gpx>\n");
}

}  // namespace survey::exporting
