// glTF 2.0 of a survey: the passage tubes as a mesh per survey, the legs as lines by kind and the
// named stations as points, all in one buffer. GLB holds the buffer as its binary chunk, .gltf as
// a base64 data URI, so that either is one file (or standard output).
//
// glTF is metres, y up and right-handed: x east, y up, z south. Positions are float32 from the
// model's local origin, which asset.extras gives.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "export_writers.h"
#include "walls.h"

namespace survey::exporting {

namespace {

// The float's exact value: an accessor's bounds must be the data's own.
void putFloat(Out &o, float v) {
    char b[40];
    auto r = std::to_chars(b, b + sizeof b, static_cast<double>(v));
    o.put(std::string_view(b, static_cast<size_t>(r.ptr - b)));
}

using Chunk = std::pair<const void *, size_t>;  // bytes of the caller's arrays

// A part of the buffer, which one view describes: chunks written one after another.
struct Part {
    std::vector<Chunk> chunks;
    size_t bytes;
    int target;  // 34962 vertex data, 34963 indices
};

// Bytes of the buffer, each part starting at a multiple of 4.
struct Layout {
    std::vector<Part> parts;
    std::vector<size_t> offsets;
    size_t size = 0;
    size_t add(std::vector<Chunk> chunks, int target) {
        size_t bytes = 0;
        for (const Chunk &c : chunks) bytes += c.second;
        parts.push_back({std::move(chunks), bytes, target});
        offsets.push_back(size);
        size += (bytes + 3) & ~size_t(3);
        return parts.size() - 1;
    }
};

struct Accessor {
    size_t view;
    size_t count;
    bool vec3;         // VEC3 of floats, else SCALAR of uint32
    bool bounds;       // POSITION accessors carry min and max
    std::array<float, 3> min{}, max{};
};

// x east, y north, z up, from the origin, to glTF's x east, y up, z south.
inline void toGltf(float *p) {
    float north = p[1];
    p[1] = p[2];
    p[2] = -north;
}

void boundsOf(Accessor &a, const float *xyz, size_t count) {
    if (!a.bounds) {
        a.bounds = true;
        a.min.fill(std::numeric_limits<float>::max());
        a.max.fill(std::numeric_limits<float>::lowest());
    }
    for (size_t i = 0; i < 3 * count; ++i) {
        a.min[i % 3] = std::min(a.min[i % 3], xyz[i]);
        a.max[i % 3] = std::max(a.max[i % 3], xyz[i]);
    }
}

// Base64 of the bytes as they come, for the data URI.
class Base64 {
public:
    explicit Base64(Out &o) : o_(o) {}
    void put(const void *data, size_t n) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) {
            hold_[held_++] = p[i];
            if (held_ == 3) emit(3);
        }
    }
    void finish() {
        if (held_) emit(held_);
    }

private:
    void emit(int n) {
        static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = n; i < 3; ++i) hold_[i] = 0;
        uint32_t v = uint32_t(hold_[0]) << 16 | uint32_t(hold_[1]) << 8 | hold_[2];
        char b[4] = {abc[v >> 18], abc[(v >> 12) & 63], n > 1 ? abc[(v >> 6) & 63] : '=', n > 2 ? abc[v & 63] : '='};
        o_.put(std::string_view(b, 4));
        held_ = 0;
    }
    Out &o_;
    unsigned char hold_[3] = {0, 0, 0};
    int held_ = 0;
};

struct Mesh {
    std::string name;
    size_t position, normal = SIZE_MAX, indices;
    int mode;      // 0 points, 1 lines, 4 triangles
    int material;  // -1 none
};

const char *meshWord(Kind k) {
    switch (k) {
    case kNormal: return "legs";
    case kSplay: return "splay legs";
    case kSurface: return "surface legs";
    case kDuplicate: return "duplicate legs";
    }
    return "legs";
}

}  // namespace

bool WriteGltf(const Plan &p, Out &o, bool binary, std::string &err, size_t *held) {
    const model::Model &m = p.m;
    const img_point origin = model::LocalOrigin(m);

    Layout buf;
    std::vector<Accessor> acc;
    std::vector<Mesh> meshes;
    auto accessor = [&](std::vector<Chunk> chunks, size_t count, bool vec3, int target) {
        acc.push_back({buf.add(std::move(chunks), target), count, vec3, false});
        return acc.size() - 1;
    };

    // Every station once; the legs and the named stations index them.
    std::vector<float> stations(3 * m.stationCount());
    for (size_t s = 0; s < m.stationCount(); ++s) {
        stations[3 * s] = static_cast<float>(m.positions[s].x - origin.x);
        stations[3 * s + 1] = static_cast<float>(m.positions[s].y - origin.y);
        stations[3 * s + 2] = static_cast<float>(m.positions[s].z - origin.z);
        toGltf(&stations[3 * s]);
    }
    size_t stationAcc = SIZE_MAX;
    if (!stations.empty()) {
        stationAcc = accessor({{stations.data(), 4 * stations.size()}}, m.stationCount(), true, 34962);
        boundsOf(acc[stationAcc], stations.data(), m.stationCount());
    }

    // Walls: from the cross-sections, and from the splays where there are none. Each survey's
    // tubes are written from the walls' own arrays, turned to glTF's axes and with the indices
    // made the survey's own, in place.
    model::Walls walls[2] = {model::BuildWalls(m, model::WallSource::CrossSections, origin),
                             p.keepSplays ? model::BuildWalls(m, model::WallSource::Splays, origin) : model::Walls{}};
    std::vector<std::vector<std::pair<int, uint32_t>>> tubesOf(m.surveys.size());  // (walls, tube)
    for (int k = 0; k < 2; ++k) {
        model::Walls &w = walls[k];
        for (size_t i = 0; i < w.positions.size(); i += 3) {
            toGltf(&w.positions[i]);
            toGltf(&w.normals[i]);
        }
        for (uint32_t t = 0; t < w.tubes.size(); ++t) tubesOf[w.tubes[t].survey].emplace_back(k, t);
    }
    for (uint32_t s = 0; s < tubesOf.size(); ++s) {
        if (tubesOf[s].empty()) continue;
        std::vector<Chunk> pos, nrm, idx;
        Accessor bounds{};
        uint32_t vertices = 0;
        size_t indices = 0;
        for (auto [k, ti] : tubesOf[s]) {
            model::Walls &w = walls[k];
            const model::WallTube &t = w.tubes[ti];
            for (uint32_t i = t.firstIndex; i < t.firstIndex + t.indexCount; ++i) w.indices[i] = w.indices[i] - t.firstVertex + vertices;
            pos.emplace_back(&w.positions[3 * size_t(t.firstVertex)], 12 * size_t(t.vertexCount));
            nrm.emplace_back(&w.normals[3 * size_t(t.firstVertex)], 12 * size_t(t.vertexCount));
            idx.emplace_back(&w.indices[t.firstIndex], 4 * size_t(t.indexCount));
            boundsOf(bounds, &w.positions[3 * size_t(t.firstVertex)], t.vertexCount);
            vertices += t.vertexCount;
            indices += t.indexCount;
        }
        Mesh mesh{p.surveyTitle(s), accessor(std::move(pos), vertices, true, 34962), 0, 0, 4, 0};
        acc[mesh.position].bounds = true;
        acc[mesh.position].min = bounds.min;
        acc[mesh.position].max = bounds.max;
        mesh.normal = accessor(std::move(nrm), vertices, true, 34962);
        mesh.indices = accessor(std::move(idx), indices, false, 34963);
        meshes.push_back(std::move(mesh));
    }

    // Legs by kind; a leg that goes nowhere is no line.
    std::vector<uint32_t> lines[kKinds];
    for (const LegGroup &g : p.groups)
        for (size_t i = g.begin; i < g.end; ++i) {
            uint32_t leg = p.legs[i], a = m.legEnds[2 * leg], b = m.legEnds[2 * leg + 1];
            if (a == b) continue;
            lines[g.kind].push_back(a);
            lines[g.kind].push_back(b);
        }
    for (int k = 0; k < kKinds; ++k)
        if (!lines[k].empty())
            meshes.push_back({meshWord(static_cast<Kind>(k)), stationAcc, SIZE_MAX,
                              accessor({{lines[k].data(), 4 * lines[k].size()}}, lines[k].size(), false, 34963), 1, 1});
    size_t pointsMesh = SIZE_MAX;
    if (!p.stations.empty()) {
        pointsMesh = meshes.size();
        meshes.push_back({"stations", stationAcc, SIZE_MAX,
                          accessor({{p.stations.data(), 4 * p.stations.size()}}, p.stations.size(), false, 34963), 0, 1});
    }

    // Materials: the walls' first when there are walls, then the legs'.
    const bool hasWalls = !meshes.empty() && meshes[0].mode == 4;
    for (Mesh &me : meshes) me.material = me.mode == 4 ? 0 : (hasWalls ? 1 : 0);

    if (binary && buf.size > 0xffffffffull - (1u << 28)) {
        err = "too large for GLB, whose length is 32-bit: write .gltf";
        return false;
    }

    // The JSON, in memory: it is small beside the buffer but for the stations' names.
    Out j(nullptr);
    j.put("{\"asset\":{\"version\":\"2.0\",\"generator\":\"survey export\",\"extras\":{\"origin\":[");
    j.num(origin.x, 2), j.put(','), j.num(origin.y, 2), j.put(','), j.num(origin.z, 2);
    j.put("],\"axes\":\"x east, y up, z south; origin in the file's x east, y north, z up\",\"coordinateSystem\":");
    if (m.cs) PutJsonString(j, *m.cs);
    else j.put("null");
    j.put("}},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":");
    PutJsonString(j, p.surveyTitle(0));
    j.put(",\"extras\":{\"coordinateSystem\":");
    if (m.cs) PutJsonString(j, *m.cs);
    else j.put("null");
    j.put('}');
    if (!meshes.empty()) {
        j.put(",\"children\":[");
        for (size_t i = 0; i < meshes.size(); ++i) {
            if (i) j.put(',');
            j.num(uint64_t(i + 1));
        }
        j.put(']');
    }
    j.put('}');
    for (size_t i = 0; i < meshes.size(); ++i) {
        j.put(",{\"name\":");
        PutJsonString(j, meshes[i].name);
        j.put(",\"mesh\":");
        j.num(uint64_t(i));
        if (i == pointsMesh) {
            // The names of the points, in their order.
            j.put(",\"extras\":{\"names\":[");
            model::NameText names(m, model::kShownNameMax);
            for (size_t k = 0; k < p.stations.size(); ++k) {
                if (k) j.put(',');
                const uint32_t name = m.stationName[p.stations[k]];
                if (name == model::kNone) {
                    j.put("\"\"");
                } else {
                    PutJsonString(j, names.parts(name));
                }
            }
            j.put("]}");
        }
        j.put('}');
    }
    j.put(']');
    if (!meshes.empty()) j.put(",\"meshes\":[");
    for (size_t i = 0; i < meshes.size(); ++i) {
        const Mesh &me = meshes[i];
        if (i) j.put(',');
        j.put("{\"name\":");
        PutJsonString(j, me.name);
        j.put(",\"primitives\":[{\"attributes\":{\"POSITION\":");
        j.num(uint64_t(me.position));
        if (me.normal != SIZE_MAX) j.put(",\"NORMAL\":"), j.num(uint64_t(me.normal));
        j.put("},\"indices\":");
        j.num(uint64_t(me.indices));
        j.put(",\"mode\":");
        j.num(uint64_t(me.mode));
        j.put(",\"material\":");
        j.num(uint64_t(me.material));
        j.put("}]}");
    }
    if (!meshes.empty()) j.put(']');
    // Rock-coloured walls that do not shine, when there are walls; legs and stations dark.
    j.put(",\"materials\":[");
    if (hasWalls)
        j.put("{\"name\":\"walls\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.59,0.47,0.35,1],"
              "\"metallicFactor\":0,\"roughnessFactor\":0.9}},");
    j.put("{\"name\":\"legs\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.1,0.1,0.1,1],\"metallicFactor\":0,"
          "\"roughnessFactor\":1}}]");
    if (!acc.empty()) {
        j.put(",\"accessors\":[");
        for (size_t i = 0; i < acc.size(); ++i) {
            const Accessor &a = acc[i];
            if (i) j.put(',');
            j.put("{\"bufferView\":");
            j.num(uint64_t(a.view));
            j.put(a.vec3 ? ",\"componentType\":5126,\"type\":\"VEC3\"" : ",\"componentType\":5125,\"type\":\"SCALAR\"");
            j.put(",\"count\":");
            j.num(uint64_t(a.count));
            if (a.bounds) {
                for (int b = 0; b < 2; ++b) {
                    j.put(b ? ",\"max\":[" : ",\"min\":[");
                    const auto &v = b ? a.max : a.min;
                    for (int c = 0; c < 3; ++c) {
                        if (c) j.put(',');
                        putFloat(j, v[c]);
                    }
                    j.put(']');
                }
            }
            j.put('}');
        }
        j.put("],\"bufferViews\":[");
        for (size_t i = 0; i < buf.parts.size(); ++i) {
            if (i) j.put(',');
            j.put("{\"buffer\":0,\"byteOffset\":");
            j.num(uint64_t(buf.offsets[i]));
            j.put(",\"byteLength\":");
            j.num(uint64_t(buf.parts[i].bytes));
            j.put(",\"target\":");
            j.num(uint64_t(buf.parts[i].target));
            j.put('}');
        }
        j.put("],\"buffers\":[{\"byteLength\":");
        j.num(uint64_t(buf.size));
        if (!binary) j.put(",\"uri\":\"data:application/octet-stream;base64,");
    }

    static const char zeros[4] = {0, 0, 0, 0};
    if (binary) {
        if (!acc.empty()) j.put("}]");
        j.put('}');
        std::string json = j.text();
        while (json.size() % 4) json.push_back(' ');
        size_t total = 12 + 8 + json.size() + (buf.size ? 8 + buf.size : 0);
        auto u32 = [&](uint32_t v) {
            char b[4] = {char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
            o.put(std::string_view(b, 4));
        };
        o.put("glTF");
        u32(2), u32(static_cast<uint32_t>(total));
        u32(static_cast<uint32_t>(json.size())), o.put("JSON");
        o.put(json);
        if (buf.size) {
            u32(static_cast<uint32_t>(buf.size)), o.put(std::string_view("BIN\0", 4));
            for (const Part &part : buf.parts) {
                for (const Chunk &c : part.chunks) o.put(std::string_view(static_cast<const char *>(c.first), c.second));
                o.put(std::string_view(zeros, (4 - part.bytes % 4) % 4));
            }
        }
    } else {
        o.put(j.text());
        if (!acc.empty()) {
            Base64 b64(o);
            for (const Part &part : buf.parts) {
                for (const Chunk &c : part.chunks) b64.put(c.first, c.second);
                b64.put(zeros, (4 - part.bytes % 4) % 4);
            }
            b64.finish();
            o.put("\"}]");
        }
        o.put("}\n");
    }
    if (held) {
        *held = stations.capacity() * sizeof(float) + walls[0].memoryBytes() + walls[1].memoryBytes() + j.text().capacity();
        for (const auto &l : lines) *held += l.capacity() * sizeof(uint32_t);
    }
    return true;
}

}  // namespace survey::exporting
