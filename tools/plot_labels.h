// Station names laid out where they fit on the page without covering one another.
#ifndef SURVEY_PLOT_LABELS_H
#define SURVEY_PLOT_LABELS_H

#include <functional>

#include "model.h"
#include "plot_scene.h"

namespace survey::plot {

// Adds to the scene the label of each named station that fits inside its clip beside the
// station's dot (at toPage of its position): entrances and fixed points first, then the
// stations of shallower surveys; the rest are left out.
void PlaceLabels(const model::Model &m, const std::function<P2(const img_point &)> &toPage, Scene &sc);

}  // namespace survey::plot

#endif
