// Writer of every binary version.
#include "img_internal.h"

img *img_open_write_cs(const char *, const char *, const char *, int) {
    img_errno = IMG_FILENOTFOUND;
    return nullptr;
}

img *img_write_stream(FILE *, int (*)(FILE *), const char *, const char *, int) {
    img_errno = IMG_FILENOTFOUND;
    return nullptr;
}

void img_write_item(img *, int, int, const char *, double, double, double) {}

void img_write_errors(img *, int, double, double, double, double, double) {}

void img_write_end(img *) {}
