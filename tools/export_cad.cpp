// The formats in the file's own coordinates: DXF (R12 ASCII) for CAD, CSV for tables.
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "export_writers.h"
#include "words.h"
#include "writer.h"

namespace survey::exporting {

namespace {

constexpr int kMetreDecimals = 2;
constexpr double kTextHeight = 0.5;  // metres

// A group code line and its value line.
void code(Out &o, const char *c, std::string_view value) {
    o.put(c);
    o.put('\n');
    o.put(value);
    o.put('\n');
}

void code(Out &o, const char *c, double v) {
    o.put(c);
    o.put('\n');
    o.num(v, kMetreDecimals);
    o.put('\n');
}

void pointCodes(Out &o, const img_point &q, bool second = false) {
    code(o, second ? " 11" : " 10", q.x);
    code(o, second ? " 21" : " 20", q.y);
    code(o, second ? " 31" : " 30", q.z);
}

// R12 layer names are at most 31 letters, digits, '$', '-' and '_'. Each survey gets a base
// of at most 21 of them, unique in the file, to which the kind is added ("MAIN_NORTH-SPLAYS").
constexpr size_t kBaseMax = 21;

// Text as a layer name holds it: letters and digits upper case, '$', '-' and '_' as they are, and
// one '_' for each other character, however many bytes it has; at most max of them.
void appendLayerText(std::string &b, std::string_view s, size_t max) {
    if (b.size() >= max) return;
    WalkUtf8(
        s,
        [&](char ch) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (b.size() >= max) return;
            if (std::isalnum(c)) b += static_cast<char>(std::toupper(c));
            else if (c == '$' || c == '-' || c == '_') b += ch;
            else b += '_';
        },
        [&](std::string_view, uint32_t, bool) {
            if (b.size() < max) b += '_';
        });
}

std::vector<std::string> layerBases(const model::Model &m) {
    std::vector<std::string> bases(m.surveys.size());
    // The start of each survey's full name as layer text, one letter more than a base holds,
    // made from its parent's (which comes first): full names would grow with the square of the
    // depth, and a longer one gets a numbered base anyway.
    std::vector<std::string> starts(m.surveys.size());
    const std::string separator(1, m.separator);
    std::unordered_set<std::string> used{""};
    std::unordered_map<std::string, unsigned> tried;
    for (uint32_t s = 1; s < m.surveys.size(); ++s) {
        const uint32_t parent = static_cast<uint32_t>(m.surveys[s].parent);
        std::string b = starts[parent];
        if (parent != 0) appendLayerText(b, separator, kBaseMax + 1);
        appendLayerText(b, m.surveys[s].label, kBaseMax + 1);
        starts[s] = b;
        if (b.size() > kBaseMax || used.count(b)) {
            // Numbers already tried for this start are taken: 100 000 surveys under one long
            // name would otherwise try each of them again.
            unsigned &n = tried[b];
            for (++n;; ++n) {
                std::string tail(1, '_');
                tail += std::to_string(n);
                std::string c = b.substr(0, kBaseMax - tail.size()) + tail;
                if (!used.count(c)) {
                    b = c;
                    break;
                }
            }
        }
        used.insert(b);
        bases[s] = b;
    }
    return bases;
}

const char *kindLayer(Kind k) {
    switch (k) {
    case kNormal: return "LEGS";
    case kSplay: return "SPLAYS";
    case kSurface: return "SURFACE";
    case kDuplicate: return "DUPLICATE";
    }
    return "LEGS";
}

std::string layer(const std::vector<std::string> &bases, uint32_t survey, const char *what) {
    return bases[survey].empty() ? what : bases[survey] + "-" + what;
}

}  // namespace

void WriteDxf(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    std::vector<std::string> bases = layerBases(m);

    // Every layer with its colour, in the order of first use.
    std::vector<std::pair<std::string, int>> layers;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string name, int colour) {
        if (seen.insert(name).second) layers.emplace_back(std::move(name), colour);
    };
    static const int kindColour[kKinds] = {1, 8, 3, 30};
    for (const LegGroup &g : p.groups) add(layer(bases, g.survey, kindLayer(g.kind)), kindColour[g.kind]);
    for (uint32_t s : p.stations) {
        add(layer(bases, m.stationSurvey[s], "STATIONS"), 7);
        add(layer(bases, m.stationSurvey[s], "NAMES"), 5);
    }

    const model::Figures &fig = m.figures();
    code(o, "  0", "SECTION");
    code(o, "  2", "HEADER");
    code(o, "  9", "$ACADVER");
    code(o, "  1", "AC1009");
    code(o, "  9", "$DWGCODEPAGE");
    code(o, "  3", "ANSI_1252");
    code(o, "  9", "$EXTMIN");
    pointCodes(o, fig.min);
    code(o, "  9", "$EXTMAX");
    pointCodes(o, fig.max);
    code(o, "  0", "ENDSEC");

    code(o, "  0", "SECTION");
    code(o, "  2", "TABLES");
    code(o, "  0", "TABLE");
    code(o, "  2", "LTYPE");
    code(o, " 70", "1");
    code(o, "  0", "LTYPE");
    code(o, "  2", "CONTINUOUS");
    code(o, " 70", "0");
    code(o, "  3", "Solid line");
    code(o, " 72", "65");
    code(o, " 73", "0");
    code(o, " 40", "0.0");
    code(o, "  0", "ENDTAB");
    code(o, "  0", "TABLE");
    code(o, "  2", "LAYER");
    code(o, " 70", std::to_string(layers.size() + 1));
    code(o, "  0", "LAYER");
    code(o, "  2", "0");
    code(o, " 70", "0");
    code(o, " 62", "7");
    code(o, "  6", "CONTINUOUS");
    for (const auto &[name, colour] : layers) {
        code(o, "  0", "LAYER");
        code(o, "  2", name);
        code(o, " 70", "0");
        code(o, " 62", std::to_string(colour));
        code(o, "  6", "CONTINUOUS");
    }
    code(o, "  0", "ENDTAB");
    code(o, "  0", "TABLE");
    code(o, "  2", "STYLE");
    code(o, " 70", "1");
    code(o, "  0", "STYLE");
    code(o, "  2", "STANDARD");
    code(o, " 70", "0");
    code(o, " 40", "0.0");
    code(o, " 41", "1.0");
    code(o, " 50", "0.0");
    code(o, " 71", "0");
    code(o, " 42", "0.2");
    code(o, "  3", "txt");
    code(o, "  4", "");
    code(o, "  0", "ENDTAB");
    code(o, "  0", "ENDSEC");

    code(o, "  0", "SECTION");
    code(o, "  2", "BLOCKS");
    code(o, "  0", "ENDSEC");

    code(o, "  0", "SECTION");
    code(o, "  2", "ENTITIES");
    for (const LegGroup &g : p.groups) {
        std::string name = layer(bases, g.survey, kindLayer(g.kind));
        for (size_t i = g.begin; i < g.end; ++i) {
            uint32_t leg = p.legs[i];
            code(o, "  0", "LINE");
            code(o, "  8", name);
            pointCodes(o, m.positions[m.legEnds[2 * leg]]);
            pointCodes(o, m.positions[m.legEnds[2 * leg + 1]], true);
        }
    }
    std::vector<std::string> pointLayer(m.surveys.size()), nameLayer(m.surveys.size());
    for (uint32_t s = 0; s < m.surveys.size(); ++s) {
        pointLayer[s] = layer(bases, s, "STATIONS");
        nameLayer[s] = layer(bases, s, "NAMES");
    }
    for (uint32_t s : p.stations) {
        const img_point &q = m.positions[s];
        code(o, "  0", "POINT");
        code(o, "  8", pointLayer[m.stationSurvey[s]]);
        pointCodes(o, q);
        // A text for each name, the first at the point and the others in lines below it.
        img_point at = q;
        p.forEachName(s, [&](std::string_view n) {
            code(o, "  0", "TEXT");
            code(o, "  8", nameLayer[m.stationSurvey[s]]);
            pointCodes(o, at);
            code(o, " 40", kTextHeight);
            o.put("  1\n");
            PutDxfText(o, n);
            o.put('\n');
            at.y -= 1.5 * kTextHeight;
        });
    }
    code(o, "  0", "ENDSEC");
    code(o, "  0", "EOF");
}

void WriteCsvStations(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    o.put("name,x,y,z,flags\n");
    // A row for each name: a point of several names is found by any of them.
    for (uint32_t s : p.stations) {
        const img_point &q = m.positions[s];
        std::string flags = StationFlagWords(p.flagsOf(s));
        p.forEachName(s, [&](std::string_view n) {
            PutCsvField(o, n);
            for (double v : {q.x, q.y, q.z}) {
                o.put(',');
                o.num(v, kMetreDecimals);
            }
            o.put(',');
            PutCsvField(o, flags);
            o.put('\n');
        });
    }
}

void WriteCsvLegs(const Plan &p, Out &o) {
    const model::Model &m = p.m;
    SurveyTexts surveyNames(m, [](const std::string &name) { return name; });
    o.put("from,to,length,bearing,gradient,flags,survey\n");
    for (uint32_t l = 0; l < m.legCount(); ++l) {
        if (!p.keepsLeg(l)) continue;
        uint32_t a = m.legEnds[2 * l], b = m.legEnds[2 * l + 1];
        const img_point &qa = m.positions[a], &qb = m.positions[b];
        double dx = qb.x - qa.x, dy = qb.y - qa.y, dz = qb.z - qa.z, h = std::hypot(dx, dy);
        // Degrees clockwise from grid north, and up from the horizontal; a plumbed leg has
        // bearing 0.
        double bearing = h > 0 ? std::atan2(dx, dy) * 180 / M_PI : 0;
        if (bearing < 0) bearing += 360;
        if (bearing >= 359.995) bearing = 0;  // would print as 360.00
        double gradient = std::atan2(dz, h) * 180 / M_PI;
        PutCsvField(o, p.nameOf(a));
        o.put(',');
        PutCsvField(o, p.nameOf(b));
        for (double v : {m.legLength(l), bearing, gradient}) {
            o.put(',');
            o.num(v, kMetreDecimals);
        }
        o.put(',');
        PutCsvField(o, LegFlagWords(m.legFlags[l]));
        o.put(',');
        PutCsvField(o, surveyNames(m.legSurvey[l]));
        o.put('\n');
    }
}

}  // namespace survey::exporting
