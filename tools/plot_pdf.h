// The page as a one-page PDF (pdf.h): one path per stroke style, labels and captions in
// Helvetica.
#ifndef SURVEY_PLOT_PDF_H
#define SURVEY_PLOT_PDF_H

#include <cstdio>

#include "plot_scene.h"

namespace survey::plot {

// False when writing failed.
bool WritePdf(const Scene &sc, FILE *out, const DrawProgress &progress);

}  // namespace survey::plot

#endif
