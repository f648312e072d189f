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

int read_xsect_dims(img *pimg, int opt) {
    FILE *fh = pimg->fh;
    int32_t dim[4];
    if (opt & 0x02) {
        for (int32_t &v : dim) v = get32(fh);
    } else {
        for (int32_t &v : dim) v = get16(fh);
    }
    if (!img_stream_ok(fh)) return img_stream_fail(fh);
    pimg->l = dim[0] / 100.0;
    pimg->r = dim[1] / 100.0;
    pimg->u = dim[2] / 100.0;
    pimg->d = dim[3] / 100.0;
    pimg->flags = opt & IMG_XSECT_FLAG_LAST;
    if (!stn_included(pimg)) return IMG_ITEM_XSECT_END;
    if (pimg->flags & IMG_XSECT_FLAG_LAST) {
        pimg->flags &= ~IMG_XSECT_FLAG_LAST;
        pimg->pending = kPendingXsectEnd;
    }
    return IMG_ITEM_XSECT;
}
