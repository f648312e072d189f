// Survey items as plain values, reading them from a file, writing them to any version, and
// the small file-system helpers the tool needs to never leave a half-written output behind.
#ifndef SURVEY_ITEMS_H
#define SURVEY_ITEMS_H

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "img.h"

namespace survey {

// One item as the reader delivered it, with the handle fields that belong to its kind.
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

// Copies the item just read from the handle.
Item capture(const img *pimg, int code, const img_point &p);

// Short names of item kinds ("leg", "station", ...), and plural words for reports.
const char *kind_name(int code);
const char *kind_plural(int code);

// Flag bits in words, e.g. "surface,splay"; bits without a name come out as hex.
std::string leg_flag_words(int flags);
std::string station_flag_words(int flags);

// The library's error in words, for a failure while opening or while reading items.
std::string open_error_words(img_errcode e);
std::string read_error_words(img_errcode e);

// Human name of the format of an open handle, e.g. "3D image, version 8".
std::string format_name(int version);

// Time as ISO 8601 UTC: "2019-06-30" when it is midnight and date_only_at_midnight, else
// "2019-06-30T12:00:00Z".
std::string iso_time(time_t t, bool date_only_at_midnight);

// Opens a survey for reading and fails with one line of text naming the file.
img *open_or_explain(const std::string &file, const char *survey, std::string &err);

// Counts of what a target version could not carry, keyed by what was lost.
using LossCounts = std::map<std::string, long>;

// Writes items to a writing handle, adapting them to its version: flags are masked to the
// bits the version stores, items it cannot hold are skipped and counted, and the end of a
// cross-section run is carried by the flag on its last cross-section.
class ItemWriter {
public:
    explicit ItemWriter(img *out);
    void add(const Item &it);
    // Writes a cross-section still held back; call before img_close.
    void finish();
    const LossCounts &losses() const { return losses_; }

private:
    void write_xsect(const Item &it, bool last);
    img *out_;
    int version_;
    std::optional<Item> held_xsect_;
    img_point pen_{0, 0, 0};
    bool pen_moved_ = false;
    LossCounts losses_;
};

// An output file that appears under its final name only when commit() succeeds: the data
// goes to a temporary file beside it, which is renamed over the target.
class AtomicOutput {
public:
    explicit AtomicOutput(std::string target);
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;
    // Creates the temporary file; false with a message when that is impossible.
    bool create(std::string &err);
    const std::string &temp_path() const { return temp_; }
    bool commit(std::string &err);

private:
    std::string target_, temp_;
    bool committed_ = false;
};

// Replaces the date line of a binary image header by the given time, in the form the
// file's version uses; used to make output reproducible and to keep the survey's own date.
bool set_header_date(const std::string &path, time_t when, std::string &err);

}  // namespace survey

#endif
