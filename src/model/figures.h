// The figures of a loaded model, per survey and in all.
#ifndef VORDA_MODEL_FIGURES_H
#define VORDA_MODEL_FIGURES_H

#include "model.h"

namespace model::detail {

// Fills each survey's counts and figures from the stations and legs.
void ComputeFigures(Model &m);

}  // namespace model::detail

#endif
