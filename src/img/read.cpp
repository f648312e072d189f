// img_read_item: each format family's reader, by the handle's version.
#include "img_internal.h"

namespace {

int read_item(img *pimg, img_point *p) {
    if (pimg->version >= 8) return img_read_item_v8(pimg, p);
    if (pimg->version >= 3) return img_read_item_v3to7(pimg, p);
    if (pimg->version >= 1) return img_read_item_early(pimg, p);
    return img_read_item_ascii_wrapper(pimg, p);
}

}  // namespace

int img_read_item(img *pimg, img_point *p) {
    pimg->flags = 0;
    int code = read_item(pimg, p);
    // Where reading ended, the stream itself stands there too (callers tell where a file
    // went bad by its offset), not at the end of the bytes read ahead.
    if (code < 0) img_stream_sync(img_io(pimg), false);
    return code;
}
