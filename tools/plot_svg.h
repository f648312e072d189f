// The page as SVG: one path per stroke style, labels and captions as text, the drawing clipped
// to the page's clip rectangle.
#ifndef SURVEY_PLOT_SVG_H
#define SURVEY_PLOT_SVG_H

#include <cstdio>

#include "plot_scene.h"

namespace survey::plot {

// False when writing failed.
bool WriteSvg(const Scene &sc, FILE *out, const DrawProgress &progress);

}  // namespace survey::plot

#endif
