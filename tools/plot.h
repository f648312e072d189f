// Drawing a survey as a picture: plan or elevation, fitted to the page or at a given scale.
#ifndef SURVEY_PLOT_H
#define SURVEY_PLOT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "model.h"

namespace survey {

struct PlotOptions {
    bool elevation = false;   // side view looking north (or the extended elevation)
    bool labels = false;
    bool surface = true;      // draw surface legs
    bool splays = true;       // draw splay legs
    double scale = 0;         // 1:scale on the page; 0 fits the drawing to the default page
    std::string title;
};

// Default page size in pixels (PNG) or points (SVG, PDF), and the margin around the drawing.
constexpr int kPlotWidth = 1200, kPlotHeight = 900, kPlotMargin = 48;
// PNG pixels per inch, for drawings at a scale.
constexpr double kPngDpi = 96;

enum class PictureFormat { Png, Svg, Pdf, Unknown };
PictureFormat PictureFormatOf(const std::string &name);

// Draws the model to the stream in the format, letting go of the model as soon as the page is
// laid out. False with a message on failure.
bool PlotModel(std::unique_ptr<model::Model> m, const PlotOptions &opt, PictureFormat format, FILE *out, std::string &err,
               const std::function<void(uint64_t done, uint64_t total)> &progress = {});

}  // namespace survey

#endif
