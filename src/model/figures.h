// The figures of a loaded model, per survey and in all.
#ifndef VORDA_MODEL_FIGURES_H
#define VORDA_MODEL_FIGURES_H

#include "model.h"

namespace model::detail {

// Adds a leg of the survey itself (not of a subsurvey) to its figures and count: the load does
// this as it takes each leg, and leaves the rest of the figures to ComputeFigures.
void AddOwnLeg(Survey &s, uint8_t flags, double length);
// How the figures are made side by side.
struct FigureThreads {
    unsigned most = 0;  // the most threads; 0: one for each CPU, up to eight
    // Called before each thread is started; true takes it as a thread that could not start, so
    // that those started share the work. For tests.
    bool (*refuseThread)() = nullptr;
};
// Fills each survey's counts and figures from its stations, the legs AddOwnLeg added to it and
// its subsurveys.
void ComputeFigures(Model &m, const FigureThreads &threads = {});

}  // namespace model::detail

#endif
