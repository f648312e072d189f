// Fuzz target: every reader, under several file names, with and without a survey filter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "img.h"

namespace {

// No known ending, the binary ending, and the endings of the text formats.
const char *const kNames[] = {"survey", "cave.3d", "x.pos", "x.plt", "x.plf", "x.xyz", "x.sht"};
const char *const kFilters[] = {nullptr, "cave", "north.upper.", "1", nullptr, "a b", "."};

std::vector<int> read_codes(img *pimg) {
    std::vector<int> codes;
    img_point p;
    for (;;) {
        int code = img_read_item(pimg, &p);
        codes.push_back(code);
        if (code < 0) return codes;
        // Touch what the caller may look at, so a dangling label shows up.
        if (pimg->label) (void)strlen(pimg->label);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned pick = size ? data[size - 1] : 0;
    const size_t n_names = sizeof kNames / sizeof kNames[0];
    const size_t n_filters = sizeof kFilters / sizeof kFilters[0];
    for (size_t i = 0; i < n_names; ++i) {
        static char empty[1];
        FILE *fh = fmemopen(size ? const_cast<uint8_t *>(data) : reinterpret_cast<uint8_t *>(empty), size, "rb");
        if (!fh) abort();
        const char *survey = kFilters[(pick + i) % n_filters];
        img *pimg = img_read_stream_survey(fh, fclose, kNames[i], survey);
        if (!pimg) continue;
        if (pimg->title) (void)strlen(pimg->title);
        if (pimg->datestamp) (void)strlen(pimg->datestamp);
        if (pimg->cs) (void)strlen(pimg->cs);
        std::vector<int> first = read_codes(pimg);
        if (img_rewind(pimg)) {
            std::vector<int> again = read_codes(pimg);
            // The binary readers deliver the same items again after a rewind.
            if (pimg->version >= 3 && again != first) abort();
        }
        img_close(pimg);
    }
    return 0;
}
