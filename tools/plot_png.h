// The page as a PNG image: our rasteriser for the strokes and dots, cairo for the dashes, the
// text and the furniture.
#ifndef SURVEY_PLOT_PNG_H
#define SURVEY_PLOT_PNG_H

#include <cstdio>
#include <string>

#include "plot_scene.h"

namespace survey::plot {

// Draws the page and writes it to the stream. False with a message on failure.
bool WritePng(const Scene &sc, FILE *out, std::string &err, const DrawProgress &progress);

}  // namespace survey::plot

#endif
