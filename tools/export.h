// survey export: a survey in the formats that maps, GIS and CAD programs read.
#ifndef SURVEY_EXPORT_H
#define SURVEY_EXPORT_H

#include <cstddef>
#include <string>

namespace CLI {
class App;
}

namespace survey {

enum class ExportFormat { GeoJson, Kml, Gpx, Dxf, Csv, Gltf, Glb };

struct ExportOptions {
    std::string in, out;     // out "-" is standard output
    std::string format;      // "" takes it from out's ending
    std::string prefix;      // only this survey
    std::string cs;          // the coordinate system to assume instead of the file's
    bool noSplays = false, noSurface = false;
    bool csvLegs = false;    // CSV: one row per leg instead of per station
};

// What an export held beside the model, for the benchmark.
struct ExportStats {
    size_t modelBytes = 0, extraBytes = 0, outputBytes = 0;
};

// The format named ("geojson", "kml", ...) or, when name is "", the one of the file's ending.
bool export_format_of(const std::string &name, const std::string &out, ExportFormat &f);

// Runs one export; on failure it prints one line and returns 1 (2 for usage errors).
int run_export(const ExportOptions &opt, ExportStats *stats = nullptr);

// Adds the "export" subcommand, whose options land in opt.
CLI::App *add_export_command(CLI::App &app, ExportOptions &opt);

}  // namespace survey

#endif
