// Drawing a survey as a picture: plan or elevation, fitted to the page.
#ifndef SURVEY_PLOT_H
#define SURVEY_PLOT_H

#include <string>
#include <vector>

#include "items.h"

namespace survey {

struct PlotOptions {
    bool elevation = false;
    bool labels = false;
    bool extended = false;  // the file is an extended elevation
    std::string title;
};

// Page size in pixels (PNG) or points (SVG, PDF), and the margin around the drawing.
constexpr int plot_width = 1200, plot_height = 900, plot_margin = 48;

// Draws the items to out, whose ending (.svg, .png, .pdf) picks the format. False with a
// message on failure.
bool plot_items(const std::vector<Item> &items, const PlotOptions &opt, const std::string &out,
                std::string &err);

// True when the file name ends in a picture format that plot_items can write.
bool plot_format_known(const std::string &out);

}  // namespace survey

#endif
