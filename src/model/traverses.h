// Loop misclosure: the error-information records of a file, each tied to the legs of the
// traverse it describes.
//
// A processed survey writes each traverse's record right after that traverse's legs, so a record
// of N legs describes the N legs read just before it. A record is tied to no legs when its count
// does not fit: none or fewer legs than it names were read since the record before it (a count
// that would reach back into another traverse), or its count is not positive.
#ifndef VORDA_MODEL_TRAVERSES_H
#define VORDA_MODEL_TRAVERSES_H

#include <cstdint>
#include <vector>

#include "model.h"

namespace model {

struct Traverse {
    uint32_t record = 0;         // index in Model::errors
    uint32_t firstLeg = kNone;   // kNone when the record is tied to no legs
    uint32_t legCount = 0;       // legs tied: the record's count, or 0
    uint32_t survey = 0;         // the deepest survey holding all its legs; 0 when tied to none
    double perLeg = 0;           // the measure that ranks traverses, ErrorPerLeg
};

// The misclosure of a traverse per leg: E divided by the square root of its number of legs, in
// metres, so long traverses, whose errors add up, are judged as fairly as short ones; NaN when
// the record counts no legs.
double ErrorPerLeg(const ErrorInfo &e);

// One traverse per error record, in file order.
std::vector<Traverse> Traverses(const Model &m);

// Each leg's traverse, an index into the traverses, or kNone for legs of no traverse. For
// tests.
std::vector<uint32_t> LegTraverses(const Model &m, const std::vector<Traverse> &traverses);

// Indices of the traverses from the worst to the best: by ErrorPerLeg, those without a measure
// last, ties in file order.
std::vector<uint32_t> WorstFirst(const std::vector<Traverse> &traverses);

}  // namespace model

#endif
