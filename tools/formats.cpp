/*
 * Keeps two tables, each built on first use and then unchanged: the input endings and the export
 * formats. The lookup by word and the list of names both read the export table, so a new row there
 * reaches them together. A file name is cut to its ending, which then goes through the same lookup
 * as a word.
 */
#include "formats.h"

#include <cctype>

#include "img.h"

namespace survey::formats {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The last dot counts only after the last slash: "a.b/c" gives "", "a.b/c.kml" gives "kml". A name
// ending in a dot also gives "".
std::string Ending(const std::string &file) {
    size_t slash = file.rfind('/');
    size_t dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return file.substr(dot + 1);
}

}  // namespace

const std::vector<std::string> &InputEndings() {
    static const std::vector<std::string> endings = [] {
        std::vector<std::string> all = {"3d"};
        std::string_view text = img_text_endings();
        while (!text.empty()) {
            // With no blank left, find gives npos, so substr takes the whole rest and the loop
            // then ends.
            size_t blank = text.find(' ');
            all.emplace_back(text.substr(0, blank));
            text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        }
        return all;
    }();
    return endings;
}

const std::vector<ExportFormat> &ExportFormats() {
    static const std::vector<ExportFormat> table = {
        {Export::GeoJson, "geojson", {"geojson", "json"}, true},
        {Export::Kml, "kml", {"kml"}, true},
        {Export::Gpx, "gpx", {"gpx"}, true},
        {Export::Dxf, "dxf", {"dxf"}, false},
        {Export::Csv, "csv", {"csv"}, false},
        {Export::Gltf, "gltf", {"gltf"}, false},
        {Export::Glb, "glb", {"glb"}, false},
    };
    return table;
}

const ExportFormat *ExportFormatNamed(std::string_view word) {
    for (const ExportFormat &f : ExportFormats()) {
        // The pointer stays valid after the return, since the table is static.
        if (SameNoCase(word, f.name)) return &f;
        for (const char *e : f.endings)
            if (SameNoCase(word, e)) return &f;
    }
    return nullptr;
}

const ExportFormat *ExportFormatOfFile(const std::string &file) {
    std::string end = Ending(file);
    return end.empty() ? nullptr : ExportFormatNamed(end);
}

std::string ExportNames(bool endings) {
    std::vector<std::string> words;
    for (const ExportFormat &f : ExportFormats()) {
        if (!endings) words.push_back(f.name);
        else
            for (const char *e : f.endings) words.push_back(std::string(".") + e);
    }
    return Listed(words);
}

std::string Listed(const std::vector<std::string> &words) {
    std::string s;
    // The first word is tested before the last, so a single word gets no "or"; three give "a, b or
    // c".
    for (size_t i = 0; i < words.size(); ++i) s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

}  // namespace survey::formats
