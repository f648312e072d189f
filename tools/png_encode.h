// Our own PNG encoder for the pictures of survey plot.
//
// A plot is line art on white: rows left unfiltered and deflated as runs compress it better
// than the adaptive filters of a general encoder, in a fraction of the time, and bands of rows
// are deflated side by side (each band's stream ends on a byte boundary, so that they join into
// one). bench/plot_bench measures the whole picture.
#ifndef SURVEY_PNG_ENCODE_H
#define SURVEY_PNG_ENCODE_H

#include <cstdio>

namespace survey {

// The threads an image of that many rows is deflated by.
unsigned PngThreads(int height);

// Writes the image of 32-bit pixels (x8r8g8b8, as cairo's RGB24) to the stream as an 8-bit RGB
// PNG, deflated by that many threads (the same pixels for any number). False when the stream
// or the memory for the deflated bands fails.
bool EncodePng(const unsigned char *data, int stride, int width, int height, unsigned threads, FILE *out);

}  // namespace survey

#endif
