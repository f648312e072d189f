// Writes the viewer's binary payloads of a survey file beside the model's own arrays, for the test
// that the page's decoder reads what the server writes:
//   payload_writer FILE OUTDIR   ->  OUTDIR/model.bin, walls.bin, splay-walls.bin, model.json
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "model.h"
#include "viewer_api.h"
#include "walls.h"

namespace {

bool Save(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// The vertex and triangle counts and the vertex legs of one kind of walls, as the payload should
// carry them.
nlohmann::json WallsOf(const model::Model &m, model::WallSource source) {
    const model::Walls w = model::BuildWalls(m, source, model::LocalOrigin(m));
    return {{"vertices", w.vertexCount()}, {"triangles", w.triangleCount()}, {"vertexLeg", w.vertexLeg},
            {"indices", w.indices}, {"origin", {w.origin.x, w.origin.y, w.origin.z}}};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: payload_writer FILE OUTDIR\n");
        return 2;
    }
    model::LoadResult r = model::Load(argv[1], nullptr);
    if (!r) {
        std::fprintf(stderr, "payload_writer: %s: %s\n", argv[1], r.error.reason.c_str());
        return 1;
    }
    const model::Model &m = *r.model;
    const std::string dir = argv[2];
    const auto origin = web::ModelOrigin(m);
    nlohmann::json positions = nlohmann::json::array();
    for (uint32_t s = 0; s < m.stationCount(); ++s) {
        const img_point p = m.positions[s];
        for (double v : {p.x - origin[0], p.y - origin[1], p.z - origin[2]}) positions.push_back(static_cast<float>(v));
    }
    nlohmann::json lrud = nlohmann::json::array();
    for (size_t i = 0; i < m.xsectLrud.size(); ++i) lrud.push_back(static_cast<float>(m.xsectLrud[i]));
    const nlohmann::json expected = {
        {"stations", m.stationCount()}, {"legs", m.legCount()}, {"crossSections", m.xsectCount()},
        {"surveys", m.surveys.size()}, {"origin", origin}, {"positions", positions}, {"legEnds", m.legEnds},
        {"legFlags", m.legFlags}, {"legStyle", m.legStyle}, {"legSurvey", m.legSurvey}, {"legDays", m.legDays},
        {"stationFlags", m.stationFlags}, {"stationSurvey", m.stationSurvey}, {"xsectStation", m.xsectStation},
        {"xsectLrud", lrud}, {"xsectFlags", m.xsectFlags},
        {"walls", WallsOf(m, model::WallSource::CrossSections)},
        {"splayWalls", WallsOf(m, model::WallSource::Splays)}};
    const bool ok = Save(dir + "/model.bin", web::ModelBin(m)) && Save(dir + "/walls.bin", web::WallsBin(m)) &&
                    Save(dir + "/splay-walls.bin", web::SplayWallsBin(m)) &&
                    Save(dir + "/model.json", expected.dump());
    if (!ok) std::fprintf(stderr, "payload_writer: %s: cannot write\n", dir.c_str());
    return ok ? 0 : 1;
}
