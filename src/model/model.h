// One survey in compact arrays, loaded through the img library in one pass.
//
// Stations are the distinct points of the file: a label and a leg end at exactly the same
// coordinates are one station, so legs meet at shared station indices and the leg graph is
// connected as the cave is. The per-leg and per-station arrays are laid out as the viewer's
// binary payload sends them.
#ifndef VORDA_MODEL_H
#define VORDA_MODEL_H

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "img.h"
#include "metres.h"

namespace model {

// "No index": an unnamed station's name, a cross-section whose station is not in the file.
inline constexpr uint32_t kNone = 0xffffffffu;

// Leg flags and station flags as the file gives them: the customary meanings of the bits in
// cave-survey programs (the library passes them through without meaning).
inline constexpr uint8_t kLegSurface = 0x01, kLegDuplicate = 0x02, kLegSplay = 0x04;
inline constexpr uint8_t kStationSurface = 0x01, kStationUnderground = 0x02, kStationEntrance = 0x04,
                         kStationExported = 0x08, kStationFixed = 0x10, kStationUnnamed = IMG_STN_FLAG_UNNAMED,
                         kStationWall = 0x40;
// Cross-section flag: the last of its run.
inline constexpr uint8_t kXsectLast = 0x01;
// Leg style when the file sets none.
inline constexpr uint8_t kStyleNone = 255;
// Day number of a leg without a date.
inline constexpr int32_t kNoDay = -1;

// Whether a failure happened while opening a file or while reading its items: the same code
// means different things to a person (IMG_BADFORMAT at open is an unrecognised file, later a
// damaged one).
enum class Stage { Open, Read };

// The straight distance between two points: a leg's length.
inline double Distance(const img_point &a, const img_point &b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The library's error codes in words, for messages and for the viewer's banner.
const char *ErrorWords(img_errcode e, Stage stage);
// The code's name, e.g. "IMG_BADFORMAT".
const char *ErrorCodeName(img_errcode e);
struct Status;
// Where reading stopped and why, in words: "line 5: a record ..." for a text file whose line is
// known, else "item 3: damaged or truncated data".
std::string StopWords(const Status &status);
// The format of a handle's version in words, e.g. "3D image, version 8".
std::string FormatName(int version);
// Days since 1900-01-01 of a time (1970-01-01 is day 25567), rounded down to the day.
int32_t DayNumber(time_t t);

// Counts of the items the library delivered, by kind.
struct ItemCounts {
    uint64_t moves = 0, legs = 0, labels = 0, crossSections = 0, crossSectionEnds = 0, errorInfo = 0;
    uint64_t total() const { return moves + legs + labels + crossSections + crossSectionEnds + errorInfo; }
};

struct Figures {
    // Legs with none of the splay, duplicate and surface flags.
    double length = 0;
    // Legs that carry each flag; a leg with two of the flags counts in both figures.
    double splayLength = 0, surfaceLength = 0, duplicateLength = 0;
    // Over stations; meaningful only when stations is not 0.
    double zMin = 0, zMax = 0;
    // Greatest horizontal distance between two stations.
    double horizontalExtent = 0;
    img_point min{0, 0, 0}, max{0, 0, 0};  // bounding box of the stations
    // The highest and the lowest station, and the highest station flagged as an entrance;
    // kNone when there is none.
    uint32_t highest = kNone, lowest = kNone, highestEntrance = kNone;
};

// One node of the survey tree. Counts and figures include those of the subsurveys.
struct Survey {
    std::string label;  // the last level of the name; "" for the root
    int32_t parent = -1;
    uint32_t depth = 0;
    // The children, in index order: Model::children.
    uint32_t firstChild = 0, childCount = 0;
    uint32_t stations = 0, legs = 0;
    Figures figures;
};

struct ErrorInfo {
    int32_t legs;
    double length, E, H, V;
    // Legs of the model read before the record: a traverse's legs come right before its record.
    uint32_t legsBefore = 0;
};

// Where reading stopped. A file that fails part-way keeps everything read before the failure.
struct Status {
    bool complete = true;
    uint64_t stoppedAt = 0;  // 1-based number of the item that could not be read
    img_errcode code = IMG_NONE;
    std::string reason;
    // Text formats: the line that did not read, counted from 1 (0 when not known), and what it
    // holds that the format does not allow ("" when that is not known).
    uint64_t line = 0;
    std::string lineFault;
};

struct Model {
    // Header.
    std::string file;  // the name as given to the loader
    std::string title, datestamp;
    std::optional<std::string> cs;
    time_t date = -1;  // the header's date, -1 when it has none
    int version = 0;
    char separator = '.';
    bool extendedElevation = false;
    std::string surveyFilter;  // the prefix given at load, "" for none

    ItemCounts items;
    Status status;

    // Stations, in order of first appearance.
    // Whole centimetres where the file gives them (see MetreArray); read them as img_point.
    PointArray positions;
    std::vector<uint8_t> stationFlags;
    std::vector<uint32_t> stationSurvey;
    std::vector<uint32_t> stationName;  // index of the first name, or kNone

    // Every name a station gets, in file order, as its survey and its own last level (names.h):
    // name i is the full name of survey nameSurvey[i], the separator and its own level, which is
    // nameChars[nameOffsets[i]] up to nameOffsets[i + 1] - 1 (each is followed by a NUL). A name
    // without the separator, or one whose survey is not in the tree (a further name of a point),
    // is kept whole under kNone.
    std::vector<char> nameChars;
    std::vector<uint32_t> nameOffsets{0};
    std::vector<uint32_t> nameSurvey;
    // (station, name) of names after a station's first, sorted by station.
    std::vector<std::pair<uint32_t, uint32_t>> otherNames;

    // Legs, in file order.
    std::vector<uint32_t> legEnds;  // from, to: 2 per leg
    std::vector<uint8_t> legFlags;
    std::vector<uint8_t> legStyle;   // kStyleNone when not set
    std::vector<uint32_t> legSurvey;
    std::vector<int32_t> legDays;    // first, last day: 2 per leg, kNoDay when undated

    // Cross-sections, in file order.
    std::vector<uint32_t> xsectStation;  // kNone when no station has the name
    std::vector<uint32_t> xsectName;     // the name it gives, among the stations' names; or kNone
    MetreArray xsectLrud;                // l, r, u, d: 4 per cross-section, negative: not measured
    std::vector<uint8_t> xsectFlags;     // kXsectLast

    std::vector<ErrorInfo> errors;

    // The survey tree; 0 is the root. A parent's index is below its children's.
    std::vector<Survey> surveys;
    // The children of every survey, those of each in one run (Survey::firstChild).
    std::vector<uint32_t> surveyChildren;

    // Earliest and latest day of the dated legs and cross-sections.
    std::optional<std::pair<int32_t, int32_t>> dayRange;

    size_t stationCount() const { return positions.size(); }
    size_t legCount() const { return legFlags.size(); }
    size_t xsectCount() const { return xsectFlags.size(); }
    size_t nameCount() const { return nameOffsets.size() - 1; }

    const Figures &figures() const { return surveys[0].figures; }
    // A survey's children, in index order.
    std::span<const uint32_t> children(uint32_t survey) const {
        return {surveyChildren.data() + surveys[survey].firstChild, surveys[survey].childCount};
    }
    // A name's own last level (the whole name when it is kept whole).
    std::string_view nameLevel(uint32_t nameIndex) const {
        return {nameChars.data() + nameOffsets[nameIndex], nameOffsets[nameIndex + 1] - nameOffsets[nameIndex] - 1};
    }
    bool nameEmpty(uint32_t nameIndex) const {
        return nameSurvey[nameIndex] == kNone && nameOffsets[nameIndex + 1] - nameOffsets[nameIndex] == 1;
    }
    // The full name; NameText (names.h) makes many without a string each.
    std::string name(uint32_t nameIndex) const;
    // Whether name i is this text, and whether it lies in a survey or its subsurveys.
    bool nameIs(uint32_t nameIndex, std::string_view text) const;
    bool nameIn(uint32_t nameIndex, uint32_t survey) const;
    // A station's first name; "" for an unnamed point.
    std::string stationNameOf(uint32_t station) const {
        return stationName[station] == kNone ? std::string{} : name(stationName[station]);
    }
    // Every name of a station, the first first. For tests.
    std::vector<std::string> stationNames(uint32_t station) const;
    double legLength(uint32_t leg) const;
    // A cross-section's l, r, u and d.
    std::array<double, 4> lrud(size_t xsect) const {
        return {xsectLrud[4 * xsect], xsectLrud[4 * xsect + 1], xsectLrud[4 * xsect + 2], xsectLrud[4 * xsect + 3]};
    }
    // The full name of a survey, levels joined by the file's separator; "" for the root. With
    // max, one longer than that is shortened to its last levels as names.h says.
    std::string surveyName(uint32_t survey, size_t max = ~size_t{0}) const;
    // The survey of that full name, or kNone.
    uint32_t findSurvey(std::string_view fullName) const;
    // Bytes held by the arrays.
    size_t memoryBytes() const;
};

// The items of one survey and its subsurveys, as a file of that survey alone would hold them:
// its legs, the moves its legs need (one wherever a leg does not start where the survey's
// previous leg ended), its stations' labels and the cross-sections at its stations with the
// ends of their runs. Error information is not tied to a survey in the file and is left at 0.
ItemCounts CountItems(const Model &m, uint32_t survey);

// The middle of the stations' bounding box in whole metres (0, 0, 0 without stations): the
// origin that float positions are given from, so that they keep centimetres across a large cave.
img_point LocalOrigin(const Model &m);

// A load that could not open the file at all.
struct LoadError {
    img_errcode code = IMG_NONE;
    std::string reason;
    // Text formats: the line that did not read, counted from 1 (0 when not known), and what it
    // holds that the format does not allow ("" when that is not known).
    uint64_t line = 0;
    std::string lineFault;
};

struct LoadResult {
    std::unique_ptr<Model> model;  // null when the file could not be opened
    LoadError error;
    explicit operator bool() const { return model != nullptr; }
};

// Loads the survey at path; surveyPrefix (nullable) keeps one survey of the file.
LoadResult Load(const std::string &path, const char *surveyPrefix);
// Loads from an open stream, which stays open and the caller's. The name's extension picks
// the text formats, as with a file name.
LoadResult LoadStream(FILE *stream, const std::string &name, const char *surveyPrefix);

namespace detail {
// Opens a survey as Load and LoadStream do, for readers that take its items themselves: null
// with the error set when it cannot be opened.
img *OpenFile(const std::string &path, const char *surveyPrefix, LoadError &error);
img *OpenStream(FILE *stream, const std::string &name, const char *surveyPrefix, LoadError &error);
// After a text file stopped reading at bad data: the line that did not read and, where it can
// be told, what the line holds that the format does not allow, into m.status.
void NoteTextStop(img *pimg, Model &m);
// What a line of a text format (the version as the library gives it) holds that the format does
// not allow, or "" when that cannot be told from the line alone.
std::string TextLineFault(int version, std::string_view line);
// The greatest distance between two of the points (x, y); the points are reordered.
double Diameter(std::vector<std::pair<double, double>> &pts);
}  // namespace detail

}  // namespace model

#endif
