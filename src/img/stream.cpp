// Stream helpers shared by every binary reader.
#include "img_internal.h"

int img_stream_fail(FILE *fh) {
    img_errno = feof(fh) ? IMG_BADFORMAT : IMG_READERROR;
    return IMG_ITEM_BAD;
}

int skip_coord(FILE *fh) {
    if (fseek(fh, 12, SEEK_CUR) != 0) {
        img_stream_fail(fh);
        return 0;
    }
    return 1;
}
