// Items of a survey file one at a time, for callers that pass through a whole file (dumps,
// conversions) and need neither the station table nor the survey tree of a Model.
#ifndef VORDA_MODEL_ITEM_READER_H
#define VORDA_MODEL_ITEM_READER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model.h"

namespace model {

// One item as the library delivered it, with the handle fields that belong to its kind; the
// fields of other kinds keep their defaults.
struct Item {
    int code = IMG_ITEM_STOP;
    img_point p{0, 0, 0};        // moves, legs, stations
    std::string_view label;      // legs, stations, cross-sections; valid until the next read
    int flags = 0;
    time_t date1 = 0, date2 = 0; // legs and cross-sections; both 0: no date
    int style = -1;              // legs
    double l = -1, r = -1, u = -1, d = -1;  // cross-sections and stations; negative: not measured
    int nLegs = 0;               // error information
    double length = 0, E = 0, H = 0, V = 0;
};

// The header of an open file. The texts are the library's own, not copied (a coordinate
// system may be of any length): valid while the reader is open, and each ends in a NUL.
struct Header {
    std::string_view title, datestamp;
    std::optional<std::string_view> cs;
    time_t date = -1;
    int version = 0;
    char separator = '.';
    bool extendedElevation = false;
};

class ItemReader {
public:
    // Opens the survey at path (surveyPrefix nullable). Null with error set when it cannot.
    static std::unique_ptr<ItemReader> Open(const std::string &path, const char *surveyPrefix, LoadError &error);
    // Reads from an open stream, which stays the caller's; the name's ending picks the text
    // formats as with a file name.
    static std::unique_ptr<ItemReader> OpenStream(FILE *stream, const std::string &name, const char *surveyPrefix,
                                                  LoadError &error);
    ~ItemReader();
    ItemReader(const ItemReader &) = delete;
    ItemReader &operator=(const ItemReader &) = delete;

    const Header &header() const { return header_; }
    // The next item: true with it filled in, false at the end of the file or where reading
    // failed (status() then says where and why).
    bool next(Item &it);
    const Status &status() const { return status_; }
    uint64_t itemsRead() const { return read_; }
    // Back to the first item, for a second pass; false when the file cannot go back.
    bool rewind();
    // How far into the file reading has got, in bytes, for progress.
    uint64_t offset() const;

private:
    explicit ItemReader(img *pimg);
    img *pimg_;
    Header header_;
    Status status_;
    uint64_t read_ = 0;
    img_point p_{0, 0, 0};
    bool done_ = false;
};

}  // namespace model

#endif
