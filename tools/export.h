// survey export: a survey in the formats that maps, GIS and CAD programs read.
#ifndef SURVEY_EXPORT_H
#define SURVEY_EXPORT_H

#include <cstddef>
#include <string>

#include "command.h"

namespace survey {

struct ExportOptions {
    Input in;                // with its survey prefix
    std::string out;         // "-" is standard output
    std::string to;          // the format written; "" takes it from out's ending
    std::string cs;          // the coordinate system to assume instead of the file's
    bool noSplays = false, noSurface = false;
    bool csvLegs = false;    // CSV: one row per leg instead of per station
};

// What an export held beside the model, for the benchmark.
struct ExportStats {
    size_t modelBytes = 0, extraBytes = 0, outputBytes = 0;
};

// Runs one export; on failure it prints one line and returns 1 (2 for usage errors).
int RunExport(const ExportOptions &opt, ExportStats *stats = nullptr);

}  // namespace survey

#endif
