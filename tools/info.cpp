// survey info: what a file holds, its counts and its figures, from the model.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "command.h"
#include "escape.h"
#include "names.h"
#include "traverses.h"
#include "output.h"
#include "text_out.h"
#include "utf8.h"
#include "words.h"
#include "writer.h"

namespace survey {

namespace {

using nlohmann::json;

struct InfoOptions {
    Input in;
    bool surveys = false;
    bool json = false;
    bool errors = false;
};

std::string Metres(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f m", v);
    return buf;
}

std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

void PutStation(TextOut &out, const model::Model &m, uint32_t s) {
    model::NameText names(m, model::kShownNameMax);
    std::string_view n = names.station(s);
    if (n.empty())
        out.put("an unnamed point");
    else
        out.quoted(n);
}

// A JSON value written as it is serialised, rather than made into a string first: the value
// may hold names of any length. (nlohmann's serializer is what json::dump uses.)
class JsonTo : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit JsonTo(TextOut &out) : out_(out) {}
    void write_character(char c) override { out_.put(c); }
    void write_characters(const char *s, std::size_t n) override { out_.put(std::string_view(s, n)); }

private:
    TextOut &out_;
};

void PutJson(TextOut &out, const json &j) {
    nlohmann::detail::serializer<json> s(std::make_shared<JsonTo>(out), ' ', json::error_handler_t::replace);
    s.dump(j, false, false, 0);
}

// Text as a JSON value: text that is not UTF-8 shows U+FFFD for its bad bytes.
json Text(std::string s) {
    if (model::IsUtf8(s)) return json(std::move(s));
    return json::parse(json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace));
}

json StationJson(const model::Model &m, uint32_t s) {
    if (s == model::kNone) return nullptr;
    model::NameText names(m, model::kShownNameMax);
    // Made once, in the value itself: the name may hold a huge level.
    std::string name;
    if (m.stationName[s] != model::kNone) {
        const auto [head, level] = names.parts(m.stationName[s]);
        name.reserve(head.size() + level.size());
        name.append(head).append(level);
    }
    return {{"station", Text(std::move(name))}, {"z", m.positions[s].z}};
}

// station gives a figure's station as JSON: by its name, or in the survey tree by a reference.
template <class Station = decltype(&StationJson)>
json FiguresJson(const model::Model &m, const model::Figures &f, bool hasStations, Station station = StationJson) {
    json j;
    j["length"] = f.length;
    j["splay_length"] = f.splayLength;
    j["surface_length"] = f.surfaceLength;
    j["duplicate_length"] = f.duplicateLength;
    j["highest"] = station(m, f.highest);
    j["lowest"] = station(m, f.lowest);
    j["vertical_range"] = hasStations ? json(f.zMax - f.zMin) : json(nullptr);
    j["highest_entrance"] = station(m, f.highestEntrance);
    j["depth_below_entrance"] =
        f.highestEntrance == model::kNone ? json(nullptr) : json(m.positions[f.highestEntrance].z - f.zMin);
    j["horizontal_extent"] = hasStations ? json(f.horizontalExtent) : json(nullptr);
    if (hasStations)
        j["bounding_box"] = {{"min", {f.min.x, f.min.y, f.min.z}}, {"max", {f.max.x, f.max.y, f.max.z}}};
    else
        j["bounding_box"] = nullptr;
    return j;
}

// The surveys under root as JSON objects in a list, each after its parent: its own label and
// its parent's index in the list (null under root), never its full name; the stations of its
// figures by their index in a second list that names each once. A file may nest thousands of
// levels, and full names per survey grow with the square of the depth. Walked without
// recursion and written an object at a time, so that neither the nesting nor an object per
// survey held at once costs more than the file.
void TreeJson(const model::Model &m, uint32_t root, TextOut &out) {
    std::vector<uint32_t> index(m.surveys.size(), model::kNone);
    const std::span<const uint32_t> top = m.children(root);
    std::vector<uint32_t> todo(top.rbegin(), top.rend());
    std::unordered_map<uint32_t, uint32_t> named;
    std::vector<uint32_t> stations;
    auto station = [&](const model::Model &, uint32_t st) -> json {
        if (st == model::kNone) return nullptr;
        auto [at, added] = named.try_emplace(st, static_cast<uint32_t>(stations.size()));
        if (added) stations.push_back(st);
        return {{"station", at->second}, {"z", m.positions[st].z}};
    };
    uint32_t next = 0;
    out.put("\"surveys\":[");
    while (!todo.empty()) {
        uint32_t t = todo.back();
        todo.pop_back();
        const model::Survey &s = m.surveys[t];
        json j = FiguresJson(m, s.figures, s.stations != 0, station);
        j["label"] = Text(s.label);
        j["parent"] = static_cast<uint32_t>(s.parent) == root ? json(nullptr) : json(index[static_cast<size_t>(s.parent)]);
        j["legs"] = s.legs;
        j["stations"] = s.stations;
        if (next) out.put(',');
        PutJson(out, j);
        index[t] = next++;
        todo.insert(todo.end(), m.children(t).rbegin(), m.children(t).rend());
    }
    out.put("],\"survey_stations\":[");
    model::NameText names(m, model::kShownNameMax);
    for (size_t i = 0; i < stations.size(); ++i) {
        if (i) out.put(',');
        const uint32_t name = m.stationName[stations[i]];
        const auto [head, level] = name == model::kNone ? std::pair<std::string_view, std::string_view>{} : names.parts(name);
        const auto put = [&](std::string_view piece) { out.put(piece); };
        put("\"");
        model::PutJsonChars(head, put);
        model::PutJsonChars(level, put);
        put("\"");
    }
    out.put(']');
}

// Levels deeper than this are indented no further: a file may nest thousands, and indenting
// each by its depth would make the text grow with the square of it.
constexpr uint32_t kMaxIndent = 32;

// Walked without recursion, for the same files.
void TreeText(const model::Model &m, uint32_t root, TextOut &out) {
    std::vector<uint32_t> todo{root};
    while (!todo.empty()) {
        uint32_t t = todo.back();
        todo.pop_back();
        const model::Survey &s = m.surveys[t];
        if (t != 0) {
            out.put(std::string(2 * std::min(s.depth, kMaxIndent), ' '));
            out.quoted(s.label);
            out.put(": " + std::to_string(s.legs) + " legs, " + std::to_string(s.stations) + " stations, " +
                    Metres(s.figures.length));
            if (s.stations) out.put(", vertical range " + Metres(s.figures.zMax - s.figures.zMin));
            if (s.figures.highestEntrance != model::kNone)
                out.put(", depth " + Metres(m.positions[s.figures.highestEntrance].z - s.figures.zMin));
            out.put(", extent " + Metres(s.figures.horizontalExtent) + "\n");
        }
        todo.insert(todo.end(), m.children(t).rbegin(), m.children(t).rend());
    }
}

// The traverses of survey t, worst first; for the whole file also the records tied to no legs.
// The surveys under t are marked in one walk down from it rather than by walking up from each
// traverse's survey, which a chain of thousands of levels would make quadratic.
std::vector<model::Traverse> TraversesOf(const model::Model &m, uint32_t t) {
    std::vector<char> within(m.surveys.size(), t == 0);
    for (std::vector<uint32_t> todo{t}; t != 0 && !todo.empty();) {
        uint32_t s = todo.back();
        todo.pop_back();
        within[s] = 1;
        todo.insert(todo.end(), m.children(s).begin(), m.children(s).end());
    }
    std::vector<model::Traverse> all = model::Traverses(m), out;
    for (uint32_t k : model::WorstFirst(all))
        if (t == 0 || (all[k].firstLeg != model::kNone && within[all[k].survey])) out.push_back(all[k]);
    return out;
}

// Each traverse names its survey as the exports do, a long name shortened to its last levels:
// the full names of a chain of thousands of levels that each hold a traverse grow with the
// square of the depth.
json TraversesJson(const model::Model &m, const std::vector<model::Traverse> &ts) {
    json out = json::array();
    for (const model::Traverse &t : ts) {
        const model::ErrorInfo &e = m.errors[t.record];
        const bool tied = t.firstLeg != model::kNone;
        out.push_back({{"survey", tied ? Text(m.surveyName(t.survey, model::kShownNameMax)) : json(nullptr)},
                       {"legs", e.legs},
                       {"length", e.length},
                       {"E", e.E},
                       {"H", e.H},
                       {"V", e.V},
                       {"error_per_leg", std::isnan(t.perLeg) ? json(nullptr) : json(t.perLeg)},
                       {"first_leg", tied ? json(t.firstLeg) : json(nullptr)}});
    }
    return out;
}

void TraversesText(const model::Model &m, const std::vector<model::Traverse> &ts, TextOut &out) {
    out.put("traverses, worst first by E/sqrt(legs):\n");
    for (const model::Traverse &t : ts) {
        const model::ErrorInfo &e = m.errors[t.record];
        char buf[256];
        std::snprintf(buf, sizeof buf, " legs=%d length=%.2f E=%.2f H=%.2f V=%.2f E/sqrt(legs)=", e.legs, e.length, e.E,
                      e.H, e.V);
        out.put("  ");
        if (t.firstLeg == model::kNone)
            out.put("(tied to no legs)");
        else
            out.quoted(m.surveyName(t.survey, model::kShownNameMax));
        out.put(buf + (std::isnan(t.perLeg) ? std::string("none") : Number(t.perLeg)) + "\n");
    }
}

int Run(const InfoOptions &o) {
    std::unique_ptr<model::Model> m = LoadInput(o.in, false);
    if (!m) return 1;
    if (!m->status.complete) return Fail(StoppedAt(o.in.shown(), m->status)), 1;
    if (NoSurveyData(m->version, m->items.total())) return Fail(o.in.shown() + ": holds no survey data"), 1;

    uint32_t t = 0;
    if (!o.in.survey.empty()) {
        std::string prefix = o.in.survey;
        // As the library does, a prefix may end in the separator.
        if (!prefix.empty() && prefix.back() == '.') prefix.pop_back();
        t = prefix.empty() ? 0 : m->findSurvey(prefix);
        if (t == model::kNone && m->separator != '.') {
            for (char &c : prefix)
                if (c == '.') c = m->separator;
            t = m->findSurvey(prefix);
        }
        if (t == model::kNone) return Fail(o.in.shown() + ": no survey \"" + o.in.survey + "\" in the file"), 1;
    }
    const model::Survey &s = m->surveys[t];
    const model::Figures &f = s.figures;
    model::ItemCounts counts = t == 0 ? m->items : model::CountItems(*m, t);
    counts.errorInfo = m->items.errorInfo;
    const bool some = s.stations != 0;

    // Written as it is made: the output may hold names of any length.
    output::File out("-");
    if (!OpenOutput(out, o.in)) return 1;
    std::string err;
    {
    TextOut text(out.stream());
    if (o.json) {
        json j = FiguresJson(*m, f, some);
        j["file"] = Text(o.in.file);
        j["format"] = model::FormatName(m->version);
        j["version"] = m->version;
        j["title"] = Text(m->title);
        j["datestamp"] = Text(m->datestamp);
        j["date"] = m->date == -1 ? json(nullptr) : json(IsoTime(m->date, false));
        j["cs"] = m->cs ? Text(*m->cs) : json(nullptr);
        j["view"] = m->extendedElevation ? "extended elevation" : "plan";
        j["survey"] = o.in.survey.empty() ? json(nullptr) : Text(o.in.survey);
        j["moves"] = counts.moves;
        j["legs"] = counts.legs;
        // Stations as the viewer counts them, each point once; names as the labels that give them.
        j["stations"] = s.stations;
        j["station_names"] = counts.labels;
        j["cross_sections"] = counts.crossSections;
        j["cross_section_ends"] = counts.crossSectionEnds;
        // The file does not tie error information to a survey.
        j["error_records"] = {{"count", counts.errorInfo}, {"for", "whole file"}};
        if (o.errors) j["traverses"] = TraversesJson(*m, TraversesOf(*m, t));
        // The members one by one, then the tree, written survey by survey.
        text.put('{');
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it != j.begin()) text.put(',');
            PutJson(text, it.key());
            text.put(':');
            PutJson(text, it.value());
        }
        if (o.surveys) {
            if (!j.empty()) text.put(',');
            TreeJson(*m, t, text);
        }
        text.put('}');
        text.put('\n');
    } else {
        auto line = [&](std::string_view key, std::string_view value) {
            text.put(key);
            text.put(": ");
            text.put(value);
            text.put('\n');
        };
        line("file", o.in.file);
        line("format", model::FormatName(m->version));
        line("title", m->title);
        line("date", m->datestamp + " (" + (m->date == -1 ? std::string("unknown") : IsoTime(m->date, false)) + ")");
        line("coordinate system", m->cs && !m->cs->empty() ? std::string_view(*m->cs) : "none");
        line("view", m->extendedElevation ? "extended elevation" : "plan");
        if (t != 0) line("survey", m->surveyName(t));
        line(KindPlural(IMG_ITEM_MOVE), std::to_string(counts.moves));
        line(KindPlural(IMG_ITEM_LINE), std::to_string(counts.legs));
        line(KindPlural(IMG_ITEM_LABEL), std::to_string(s.stations));
        line("station names", std::to_string(counts.labels));
        line(KindPlural(IMG_ITEM_XSECT), std::to_string(counts.crossSections));
        line(KindPlural(IMG_ITEM_XSECT_END), std::to_string(counts.crossSectionEnds));
        line(KindPlural(IMG_ITEM_ERROR_INFO),
             std::to_string(counts.errorInfo) + (t != 0 ? " (for the whole file: they belong to no survey)" : ""));
        line("leg length", Metres(f.length) + " (without splay, surface and duplicate legs)");
        line("splay legs", Metres(f.splayLength));
        line("surface legs", Metres(f.surfaceLength));
        line("duplicate legs", Metres(f.duplicateLength));
        if (some) {
            text.put("vertical range: " + Metres(f.zMax - f.zMin) + ", from " + Number(f.zMax) + " at ");
            PutStation(text, *m, f.highest);
            text.put(" to " + Number(f.zMin) + " at ");
            PutStation(text, *m, f.lowest);
            text.put('\n');
            if (f.highestEntrance != model::kNone) {
                text.put("depth below the highest entrance: " + Metres(m->positions[f.highestEntrance].z - f.zMin) + " (");
                PutStation(text, *m, f.highestEntrance);
                text.put(")\n");
            }
            line("horizontal extent", Metres(f.horizontalExtent));
            char box[256];
            std::snprintf(box, sizeof box, "x %.2f to %.2f, y %.2f to %.2f, z %.2f to %.2f", f.min.x, f.max.x, f.min.y,
                          f.max.y, f.min.z, f.max.z);
            line("bounding box", box);
        } else {
            line("bounding box", "none");
        }
        if (o.surveys) {
            text.put("surveys:\n");
            TreeText(*m, t, text);
        }
        if (o.errors) TraversesText(*m, TraversesOf(*m, t), text);
    }
    }
    if (!out.commit(err)) return Fail(err), 1;
    return 0;
}

}  // namespace

Command AddInfo(CLI::App &app) {
    auto o = std::make_shared<InfoOptions>();
    CLI::App *sub = app.add_subcommand("info", "Summarise a survey file: format, header, counts and figures");
    AddInput(sub, o->in, "Survey file");
    sub->add_flag("--surveys", o->surveys, "Also the survey tree, with each survey's figures");
    sub->add_flag("--errors", o->errors,
                  "Also the traverses of the error records, worst first, with their figures and survey");
    sub->add_flag("--json", o->json, "One JSON object instead of text");
    return {sub, [o] { return Run(*o); }};
}

}  // namespace survey
