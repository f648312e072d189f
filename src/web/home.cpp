#include "home.h"

#include <cstdio>
#include <cstring>

#include "img.h"

namespace web {

void GetHome(http::ResponseWriter &, const http::Request &) {
    img *pimg = img_open_survey(kSurveyFile, nullptr);
    if (!pimg) return;
    for (;;) {
        img_point p{};
        int code = img_read_item(pimg, &p);
        if (code == IMG_ITEM_STOP || code == IMG_ITEM_BAD) break;
        // fwrite, not a format: a "%" in a label is an ordinary byte.
        if (pimg->label) std::fwrite(pimg->label, 1, std::strlen(pimg->label), stdout);
    }
    img_close(pimg);
    // Show the labels now, not when a pipe's buffer happens to fill.
    std::fflush(stdout);
}

}  // namespace web
