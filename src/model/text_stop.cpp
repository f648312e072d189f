// Where a text file stopped reading, in terms a caver can act on: its line, and what the line
// holds that the format does not allow.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "model.h"

namespace model {

std::string StopWords(const Status &status) {
    if (status.line == 0) return "item " + std::to_string(status.stoppedAt) + ": " + status.reason;
    return "line " + std::to_string(status.line) + ": " + (status.lineFault.empty() ? status.reason : status.lineFault);
}

namespace detail {

namespace {

// The bytes a line of the format needs at least: up to the end of its last column.
constexpr size_t kCmapStationColumns = 37, kCmapShotColumns = 61;
// Lines longer than this are not quoted or measured further.
constexpr size_t kLineKept = 256;

// The records a Compass plot file holds after its header: survey, station (move or draw),
// and those that the reader passes over.
constexpr std::string_view kPltRecords = "NMDFSX";

std::string Quoted(unsigned char c) {
    char buf[16];
    if (c >= 0x21 && c < 0x7f)
        std::snprintf(buf, sizeof buf, "\"%c\"", c);
    else
        std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
    return buf;
}

}  // namespace

std::string TextLineFault(int version, std::string_view line) {
    switch (img_format_of(version)) {
    case IMG_FORMAT_PLT:
        if (line.empty()) return "an empty line, which the Compass plot format does not have among its survey data";
        if (kPltRecords.find(line[0]) == std::string_view::npos)
            return "a record " + Quoted(static_cast<unsigned char>(line[0])) +
                   " the Compass plot format does not have among its survey data";
        return "";
    case IMG_FORMAT_CMAP_STATIONS:
        if (line.size() < kCmapStationColumns) return "a station line shorter than the columns of a CMAP station list";
        return "";
    case IMG_FORMAT_CMAP_SHOTS:
        if (line.size() < kCmapShotColumns) return "a shot line shorter than the columns of a CMAP shot list";
        return "";
    case IMG_FORMAT_3D:
    case IMG_FORMAT_POS:
        return "";
    }
    return "";
}

void NoteTextStop(img *pimg, Model &m) {
    if (m.status.complete || m.status.code != IMG_BADFORMAT) return;
    long start = 0;
    // 0 for a binary image, which has no lines.
    const long line = img_text_line(pimg, &start);
    if (line <= 0) return;
    m.status.line = static_cast<uint64_t>(line);
    FILE *fh = pimg->fh;
    const long at = std::ftell(fh);
    if (at < 0 || std::fseek(fh, start, SEEK_SET) != 0) return;
    std::string text;
    int c;
    while (text.size() < kLineKept && (c = std::getc(fh)) != EOF && c != '\n' && c != '\r') text += static_cast<char>(c);
    std::fseek(fh, at, SEEK_SET);
    m.status.lineFault = TextLineFault(m.version, text);
}

}  // namespace detail

}  // namespace model
