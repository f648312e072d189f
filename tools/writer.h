// Writing survey items to a 3D image of any version.
#ifndef SURVEY_WRITER_H
#define SURVEY_WRITER_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "img.h"
#include "item_reader.h"

namespace survey {

// One item to write, owning its label.
struct Item {
    int code = IMG_ITEM_STOP;
    img_point p{0, 0, 0};
    std::string label;
    int flags = 0;
    time_t date1 = 0, date2 = 0;  // legs and cross-sections
    int style = -1;               // legs
    double l = -1, r = -1, u = -1, d = -1;
    int n_legs = 0;  // error information
    double length = 0, E = 0, H = 0, V = 0;
};

// The same item, owning a copy of its label. For tests.
Item ItemOf(const model::Item &it);
// The same into an item whose label storage is kept.
void Assign(Item &out, const model::Item &it);

// Counts of what a target version could not carry, keyed by what was lost.
using LossCounts = std::map<std::string, long>;

// Writes items to a writing handle, adapting them to its version: flags are masked to the
// bits the version stores, items it cannot hold are skipped and counted, and the end of a
// cross-section run is carried by the flag on its last cross-section.
class ItemWriter {
public:
    explicit ItemWriter(img *out);
    void add(const Item &it);
    void add(const model::Item &it);
    // Writes a cross-section still held back; call before img_close.
    void finish();
    const LossCounts &losses() const { return losses_; }

private:
    // Writes an item with the given label, which ends in a NUL.
    void write(const Item &it, std::string_view label);
    void writeXsect(const Item &it, bool last);
    img *out_;
    int version_;
    std::optional<Item> heldXsect_;
    Item scratch_;
    img_point pen_{0, 0, 0};
    bool penMoved_ = false;
    LossCounts losses_;
};

// A stream that passes everything to under, except that the date line of the 3D image header
// written through it becomes the given time, in the form the header's version uses: so that a
// converted file keeps the date of its data and the same input gives the same bytes. Closing
// it leaves under open.
FILE *DatedHeaderStream(FILE *under, time_t when);

// Replaces the date line of the binary image header of a file by the given time.
bool SetHeaderDate(const std::string &path, time_t when, std::string &err);

}  // namespace survey

#endif
