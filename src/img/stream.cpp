// Stream helpers shared by every binary reader.
#include "img_internal.h"

int img_stream_fail(FILE *fh) {
    img_errno = img_feof(fh) ? IMG_BADFORMAT : IMG_READERROR;
    return IMG_ITEM_BAD;
}

// Read rather than seek: it costs no more within the stream's buffer, and works on streams
// that cannot seek (pipes, memory streams past their end).
int skip_coord(FILE *fh) {
    for (int i = 0; i < 12; ++i) {
        if (img_getc(fh) == EOF) {
            img_stream_fail(fh);
            return 0;
        }
    }
    return 1;
}
