// Stream helpers shared by every binary reader.
#include "img_internal.h"

int img_stream_fail(FILE *fh) {
    img_errno = feof(fh) ? IMG_BADFORMAT : IMG_READERROR;
    return IMG_ITEM_BAD;
}

int read_coord(FILE *fh, img_point *pt) {
    int32_t x = get32(fh);
    int32_t y = get32(fh);
    int32_t z = get32(fh);
    if (ferror(fh) || feof(fh)) {
        img_stream_fail(fh);
        return 0;
    }
    pt->x = x / 100.0;
    pt->y = y / 100.0;
    pt->z = z / 100.0;
    return 1;
}

int skip_coord(FILE *fh) {
    if (fseek(fh, 12, SEEK_CUR) != 0) {
        img_stream_fail(fh);
        return 0;
    }
    return 1;
}
