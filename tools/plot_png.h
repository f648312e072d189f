// The page as a PNG image: our rasteriser for the strokes and dots, cairo for the dashes, the
// text and the furniture, our encoder for the file.
#ifndef SURVEY_PLOT_PNG_H
#define SURVEY_PLOT_PNG_H

#include <cstdio>
#include <string>

#include "plot_scene.h"

namespace survey::plot {

// The solid strokes and the dots of the page, drawn by our rasteriser into an image of 32-bit
// pixels by that many threads (the same picture for any number), and the number a page takes.
void RasterScene(const Scene &sc, unsigned char *data, int stride, int w, int h, unsigned threads,
                 const DrawProgress &progress);
unsigned RasterThreads(const Scene &sc);

// Draws the page and writes it to the stream. False with a message on failure.
bool WritePng(const Scene &sc, FILE *out, std::string &err, const DrawProgress &progress);

}  // namespace survey::plot

#endif
