// Small survey files written with the library's writer, for the model tests.
#ifndef VORDA_TESTS_MODEL_BUILDER_H
#define VORDA_TESTS_MODEL_BUILDER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "img.h"

namespace builder {

// Turns a list of records in memory into a survey file on disk. The small constructors fill one
// record each, and Dated and Styled take a record by value and return the changed copy, so they
// can be wrapped round any of them. Write then sends the records to the library in the order of
// the vector and gives back the path, ready for loading.
struct W {
    int code = IMG_ITEM_MOVE;
    int flags = 0;
    std::string label;
    double x = 0, y = 0, z = 0;
    int style = -1;
    time_t date1 = 0, date2 = 0;
    double l = -1, r = -1, u = -1, d = -1;
    int nLegs = 0;
    double length = 0, E = 0, H = 0, V = 0;
};

inline W Item(int code, int flags, const std::string &label, double x, double y, double z) {
    W w;
    w.code = code, w.flags = flags, w.label = label, w.x = x, w.y = y, w.z = z;
    return w;
}
inline W Move(double x, double y, double z) { return Item(IMG_ITEM_MOVE, 0, "", x, y, z); }
inline W Leg(double x, double y, double z, const std::string &survey = "", int flags = 0) {
    return Item(IMG_ITEM_LINE, flags, survey, x, y, z);
}
inline W Station(const std::string &name, double x, double y, double z, int flags = 0) {
    return Item(IMG_ITEM_LABEL, flags, name, x, y, z);
}
inline W Xsect(const std::string &name, double l, double r, double u, double d, bool last = false) {
    W w = Item(IMG_ITEM_XSECT, last ? IMG_XSECT_FLAG_LAST : 0, name, 0, 0, 0);
    w.l = l, w.r = r, w.u = u, w.d = d;
    return w;
}
// The figures have their own fields, and Write picks them by the item code; the flags and
// coordinates set here as zeros are not sent.
inline W Errors(int legs, double length, double E, double H, double V) {
    W w = Item(IMG_ITEM_ERROR_INFO, 0, "", 0, 0, 0);
    w.nLegs = legs, w.length = length, w.E = E, w.H = H, w.V = V;
    return w;
}
inline W Dated(W w, time_t d1, time_t d2) {
    w.date1 = d1, w.date2 = d2;
    return w;
}
inline W Styled(W w, int style) {
    w.style = style;
    return w;
}

// A fresh path in the test's temporary folder.
inline std::string TempPath(const std::string &ext = ".3d") {
    // The counter keeps paths apart within a process and the process id in the folder keeps runs
    // apart: the first call gives s0.3d, the next s1.3d.
    static std::atomic<int> n{0};
    auto dir = std::filesystem::path(testing::TempDir()) / ("model-tests-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string name(1, 's');
    name += std::to_string(n++);
    name += ext;
    return (dir / name).string();
}

// Writes the items as a survey file of the version and returns its path.
inline std::string Write(const std::vector<W> &items, int version = 8, const char *title = "cave") {
    std::string path = TempPath();
    // The version is a global of the library, so it is put back straight after the open and before
    // the early return; a failed open leaves it as it was.
    unsigned saved = img_output_version;
    img_output_version = static_cast<unsigned>(version);
    img *out = img_open_write_cs(path.c_str(), title, version == 8 ? "EPSG:32633" : nullptr, 0);
    img_output_version = saved;
    EXPECT_NE(out, nullptr);
    if (!out) return path;
    for (const W &w : items) {
        if (w.code == IMG_ITEM_ERROR_INFO) {
            img_write_errors(out, w.nLegs, w.length, w.E, w.H, w.V);
            continue;
        }
        // These values reach the library through the handle, not as arguments. All are set for
        // each item, defaults included, or the last item's would carry over.
        out->style = w.style;
        out->date1 = w.date1;
        out->date2 = w.date2;
        out->l = w.l, out->r = w.r, out->u = w.u, out->d = w.d;
        img_write_item(out, w.code, w.flags, w.label.c_str(), w.x, w.y, w.z);
    }
    EXPECT_EQ(img_close(out), 1);
    return path;
}

}  // namespace builder

#endif
