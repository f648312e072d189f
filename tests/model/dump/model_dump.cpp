// Prints every field of a loaded model as text, doubles as exact hexadecimal floats, so that two
// builds of the loader can be compared on any file: model_dump FILE [SURVEY-PREFIX].
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "model.h"
#include "traverses.h"

namespace {

// Loads one survey file and prints the model to standard output in a fixed order: facts about the
// file, status and sizes first, then the records array by array, and last what is computed from
// the model by calls. Records refer to one another by index, and nothing is sorted, so a change in
// the model's order shows up as a difference. The helpers for points and indices print a fragment
// with a leading space, and main ends the line.
void Point(const char *key, const img_point &p) { std::printf(" %s=%a,%a,%a", key, p.x, p.y, p.z); }

// Serves any index that may be missing, not only a station's: names and the first leg of a
// traverse go through it too. The missing value prints as a word, so its number never appears.
void Station(const char *key, uint32_t s) {
    if (s == model::kNone)
        std::printf(" %s=none", key);
    else
        std::printf(" %s=%" PRIu32, key, s);
}

// Unlike the other helpers this one ends the line, so a caller prints only what comes before the
// counts.
void Counts(const model::ItemCounts &c) {
    std::printf("moves=%" PRIu64 " legs=%" PRIu64 " labels=%" PRIu64 " xsects=%" PRIu64 " ends=%" PRIu64
                " errors=%" PRIu64 "\n",
                c.moves, c.legs, c.labels, c.crossSections, c.crossSectionEnds, c.errorInfo);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: model_dump FILE [SURVEY-PREFIX]\n");
        return 2;
    }
    // Without a second argument Load gets a null pointer, not an empty string.
    model::LoadResult r = model::Load(argv[1], argc == 3 ? argv[2] : nullptr);
    if (!r) {
        // A file that fails to load is a result to compare like any other, so the error goes to
        // standard output and the exit code is 0. Only wrong usage gives 2.
        std::printf("error code=%d line=%" PRIu64 " reason=\"%s\" fault=\"%s\"\n", r.error.code, r.error.line,
                    r.error.reason.c_str(), r.error.lineFault.c_str());
        return 0;
    }
    // This refers into the load result, which must therefore live until the last line is printed.
    const model::Model &m = *r.model;
    std::printf("file \"%s\" filter \"%s\"\n", m.file.c_str(), m.surveyFilter.c_str());
    // The coordinate system takes two string slots, one of them always empty: the first prints the
    // word none when it is absent, the second its text when it is present.
    std::printf("title \"%s\" datestamp \"%s\" cs %s%s date=%lld version=%d separator=%d extended=%d\n",
                m.title.c_str(), m.datestamp.c_str(), m.cs ? "" : "none", m.cs ? m.cs->c_str() : "",
                static_cast<long long>(m.date), m.version, m.separator, m.extendedElevation);
    std::printf("items ");
    Counts(m.items);
    const model::Status &st = m.status;
    std::printf("status complete=%d at=%" PRIu64 " code=%d reason=\"%s\" line=%" PRIu64 " fault=\"%s\"\n", st.complete,
                st.stoppedAt, st.code, st.reason.c_str(), st.line, st.lineFault.c_str());
    if (m.dayRange)
        std::printf("days %" PRId32 " %" PRId32 "\n", m.dayRange->first, m.dayRange->second);
    else
        std::printf("days none\n");
    std::printf("counts stations=%zu legs=%zu xsects=%zu names=%zu surveys=%zu\n", m.stationCount(), m.legCount(),
                m.xsectCount(), m.nameCount(), m.surveys.size());
    // Names as the model gave them before it kept each as its survey and own level: full names,
    // each followed by a NUL, one after another.
    std::vector<std::string> names;
    // Starts with a 0, so it has one entry more than there are names: entry n is where name n
    // begins and the last is the total size. Names of 2 and 3 characters give 0, 3, 7.
    std::vector<size_t> nameAt{0};
    for (uint32_t n = 0; n < m.nameCount(); ++n) {
        names.push_back(m.name(n));
        nameAt.push_back(nameAt.back() + names.back().size() + 1);
    }
    // The array sizes are printed besides the counts because some arrays hold several values per
    // record, such as two leg ends or four dimensions. The fifth number is the total worked out
    // above, not the size of an array in the model.
    std::printf("sizes %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu %zu\n", m.positions.size(),
                m.stationFlags.size(), m.stationSurvey.size(), m.stationName.size(), nameAt.back(),
                m.nameOffsets.size(), m.legEnds.size(), m.legFlags.size(), m.legStyle.size(), m.legSurvey.size(),
                m.legDays.size(), m.xsectStation.size(), m.xsectLrud.size(), m.xsectFlags.size());
    for (size_t s = 0; s < m.stationCount(); ++s) {
        std::printf("station %zu", s);
        Point("at", m.positions[s]);
        std::printf(" flags=%u survey=%" PRIu32, m.stationFlags[s], m.stationSurvey[s]);
        Station("name", m.stationName[s]);
        std::printf("\n");
    }
    for (uint32_t n = 0; n < m.nameCount(); ++n)
        std::printf("name %" PRIu32 " at=%zu \"%.*s\"\n", n, nameAt[n], static_cast<int>(names[n].size()),
                    names[n].data());
    for (const auto &[s, n] : m.otherNames) std::printf("other %" PRIu32 " %" PRIu32 "\n", s, n);
    // Ends and days lie in pairs, so leg 3 reads entries 6 and 7 of both; the other leg arrays
    // have one entry per leg.
    for (size_t l = 0; l < m.legCount(); ++l)
        std::printf("leg %zu %" PRIu32 " %" PRIu32 " flags=%u style=%u survey=%" PRIu32 " days=%" PRId32 ",%" PRId32
                    " length=%a\n",
                    l, m.legEnds[2 * l], m.legEnds[2 * l + 1], m.legFlags[l], m.legStyle[l], m.legSurvey[l],
                    m.legDays[2 * l], m.legDays[2 * l + 1], m.legLength(static_cast<uint32_t>(l)));
    // The four dimensions of a cross-section lie together: number 2 reads entries 8 to 11.
    for (size_t x = 0; x < m.xsectCount(); ++x) {
        std::printf("xsect %zu", x);
        Station("station", m.xsectStation[x]);
        Station("name", m.xsectName[x]);
        std::printf(" lrud=%a,%a,%a,%a flags=%u\n", m.xsectLrud[4 * x], m.xsectLrud[4 * x + 1], m.xsectLrud[4 * x + 2],
                    m.xsectLrud[4 * x + 3], m.xsectFlags[x]);
    }
    for (size_t e = 0; e < m.errors.size(); ++e) {
        const model::ErrorInfo &i = m.errors[e];
        std::printf("error %zu legs=%" PRId32 " length=%a E=%a H=%a V=%a before=%" PRIu32 "\n", e, i.legs, i.length,
                    i.E, i.H, i.V, i.legsBefore);
    }
    for (size_t t = 0; t < m.surveys.size(); ++t) {
        const model::Survey &s = m.surveys[t];
        const model::Figures &f = s.figures;
        std::printf("survey %zu \"%s\" parent=%" PRId32 " depth=%" PRIu32 " stations=%" PRIu32 " legs=%" PRIu32
                    " children=",
                    t, s.label.c_str(), s.parent, s.depth, s.stations, s.legs);
        // A comma follows each child, the last one too, and a survey without children prints
        // nothing after the equals sign.
        for (uint32_t c : m.children(static_cast<uint32_t>(t))) std::printf("%" PRIu32 ",", c);
        std::printf(" length=%a splay=%a surface=%a duplicate=%a z=%a,%a extent=%a", f.length, f.splayLength,
                    f.surfaceLength, f.duplicateLength, f.zMin, f.zMax, f.horizontalExtent);
        Point("min", f.min);
        Point("max", f.max);
        Station("highest", f.highest);
        Station("lowest", f.lowest);
        Station("entrance", f.highestEntrance);
        std::printf("\n");
    }
    const std::vector<model::Traverse> traverses = model::Traverses(m);
    for (const model::Traverse &t : traverses) {
        std::printf("traverse record=%" PRIu32, t.record);
        Station("first", t.firstLeg);
        std::printf(" legs=%" PRIu32 " survey=%" PRIu32 " perLeg=%a\n", t.legCount, t.survey, t.perLeg);
    }
    // Point leaves its line open, so the next print begins with the line break.
    Point("origin", model::LocalOrigin(m));
    std::printf("\nitems of the root ");
    // Counted anew for survey 0 and printed in the same form as the model's own totals near the
    // top, so the two can be set side by side.
    Counts(model::CountItems(m, 0));
    return 0;
}
