// The file formats of the survey tool by name and ending, each listed once: the formats the
// library reads (the values of --format) and the formats `survey export` writes (of --to).
#ifndef SURVEY_FORMATS_H
#define SURVEY_FORMATS_H

#include <string>
#include <string_view>
#include <vector>

namespace survey::formats {

// The versions of the 3D image the library writes, the newest the usual one.
inline constexpr int kOldestVersion = 1, kNewestVersion = 8;

// The endings of the library's input formats, "3d" first, then those by which the library
// reads a file as a text format whatever its bytes (img_text_endings).
const std::vector<std::string> &InputEndings();

enum class Export { GeoJson, Kml, Gpx, Dxf, Csv, Gltf, Glb };

struct ExportFormat {
    Export id;
    const char *name;                  // the value of --to
    std::vector<const char *> endings;  // without the dot, the usual one first
    bool geographic;                    // longitude and latitude rather than the file's coordinates
};

const std::vector<ExportFormat> &ExportFormats();
// The format of that name or ending (any case), or null.
const ExportFormat *ExportFormatNamed(std::string_view word);
// The format whose ending the file name has, or null.
const ExportFormat *ExportFormatOfFile(const std::string &file);
// "geojson, kml, gpx, dxf or csv"; with dots, ".geojson, .json, .kml, ... or .csv".
std::string ExportNames(bool endings);

}  // namespace survey::formats

#endif
