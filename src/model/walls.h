// Passage walls in 3D: tubes joined from an outline at each station, the outlines made from
// the cross-sections (left, right, up, down) or estimated from the splay shots. Shared by the
// viewer and the model export.
#ifndef VORDA_MODEL_WALLS_H
#define VORDA_MODEL_WALLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model.h"

namespace model {

// Points of each station's outline.
inline constexpr int kWallSides = 8;

enum class WallSource { CrossSections, Splays };

// One closed tube: the vertices and triangles of one run of cross-sections or one traverse.
struct WallTube {
    uint32_t survey;  // the survey of its first station
    uint32_t firstVertex, vertexCount;
    uint32_t firstIndex, indexCount;
};

struct Walls {
    img_point origin{0, 0, 0};         // positions are relative to it, so that floats keep centimetres
    std::vector<float> positions;      // x y z: 3 per vertex
    std::vector<float> normals;        // unit, outward: 3 per vertex
    std::vector<uint32_t> vertexLeg;   // the leg whose survey, date and style colour the vertex; or kNone
    std::vector<uint32_t> indices;     // triangles, counter-clockwise seen from outside
    std::vector<WallTube> tubes;

    size_t vertexCount() const { return vertexLeg.size(); }
    size_t triangleCount() const { return indices.size() / 3; }
    size_t memoryBytes() const;
};

// The walls of every run of cross-sections, or of every traverse whose stations have splay shots
// and no cross-section.
//
// Cross-sections: at each station left and right lie across the passage, perpendicular to the
// bisector of the legs in and out of the station in the horizontal plane, up and down vertical.
// A dimension that was not measured is interpolated from the nearest measured ones along the run
// (or copied from the one side that has one), and left out (taken as 0) where none has it.
//
// Splays: the splay ends of a station are projected onto the plane perpendicular to the passage
// there, and their convex hull is the outline. A station with fewer than three usable ends has
// none of its own: it is interpolated between the nearest stations of its traverse that have
// one, and a traverse's end station takes its neighbour's.
//
// The ends of each tube are closed.
Walls BuildWalls(const Model &m, WallSource source, img_point origin);

}  // namespace model

#endif
