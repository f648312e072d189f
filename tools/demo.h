// A synthetic but plausible cave, for demonstrations and for benchmarks that need large files.
#ifndef SURVEY_DEMO_H
#define SURVEY_DEMO_H

#include <cstdint>
#include <string>

#include "img.h"
#include "writer.h"

namespace survey {

struct DemoOptions {
    unsigned stations = 500;  // named stations, approximately
    unsigned version = 8;     // file version to write
    uint64_t seed = 0x5ee0d5c4ULL;
};

// The demo cave's title and coordinate system.
extern const char *const kDemoTitle;
extern const char *const kDemoCs;

// Writes the demo cave's items through a writing handle; what the handle's version cannot
// hold is counted in losses. Returns the latest survey date, for the header.
time_t WriteDemoItems(img *out, const DemoOptions &opt, LossCounts *losses);

// Writes the whole demo file at path. The same options give the same bytes.
bool WriteDemoFile(const std::string &path, const DemoOptions &opt, std::string &err,
                     LossCounts *losses = nullptr);

}  // namespace survey

#endif
