// The page of a picture, laid out once from the model and then drawn by each format: strokes
// grouped by style, station dots, labels, the furniture (title, scale bar, depth key, north
// arrow). Coordinates are page units (PNG pixels, SVG and PDF points), y running down.
#ifndef SURVEY_PLOT_SCENE_H
#define SURVEY_PLOT_SCENE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "plot.h"

namespace survey::plot {

constexpr double kLabelSize = 8;

struct P2 {
    double x, y;
};

// One stroke style and every segment drawn with it: a survey is a few dozen paths however
// many legs it has.
struct Stroke {
    const char *group;
    double r, g, b, width;
    bool dashed;
    std::vector<float> seg;  // x0 y0 x1 y1 per segment, on the page
};

struct Text {
    double x, y, size;
    std::string text;
    double r, g, b;
    bool label;  // a station's name, not page furniture
};

struct Rect {
    double x, y, w, h;
    double r, g, b;
    bool fill, stroke;
};

struct Scene {
    double width = kPlotWidth, height = kPlotHeight;
    Rect clip{};  // the drawing's area: legs, walls, stations and labels stay inside
    std::vector<Stroke> strokes;  // walls first, then legs
    std::vector<float> dots;      // x y per station
    double dotRadius = 1.4;
    std::vector<Text> texts;
    std::vector<Rect> rects;
    std::vector<P2> arrow;  // the north arrow's outline, when there is one
    uint64_t segments = 0;
};

// Told how many segments are drawn of how many, every few thousand.
using DrawProgress = std::function<void(uint64_t done, uint64_t total)>;

// Lays out the page; png picks pixels at kPngDpi rather than points for a drawing at a scale.
// False with a message when the page would be too large. The model is taken in that many parts
// side by side (0: as many as its size is worth); the page is the same for any number.
bool BuildScene(const model::Model &m, const PlotOptions &opt, bool png, Scene &sc, std::string &err,
                unsigned parts = 0);

// Cairo refuses text that is not UTF-8; survey names need not be.
std::string PrintableUtf8(std::string_view s);

}  // namespace survey::plot

#endif
