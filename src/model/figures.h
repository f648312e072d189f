// The figures of a loaded model, per survey and in all.
#ifndef VORDA_MODEL_FIGURES_H
#define VORDA_MODEL_FIGURES_H

#include "model.h"

namespace model::detail {

// Adds a leg of the survey itself (not of a subsurvey) to its figures and count: the load does
// this as it takes each leg, and leaves the rest of the figures to ComputeFigures.
void AddOwnLeg(Survey &s, uint8_t flags, double length);
// Fills each survey's counts and figures from its stations, the legs AddOwnLeg added to it and
// its subsurveys.
void ComputeFigures(Model &m);

}  // namespace model::detail

#endif
