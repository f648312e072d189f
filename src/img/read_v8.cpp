// Item dispatch and the version 8 reader.
#include "img_internal.h"

int img_read_item(img *pimg, img_point *p) {
    pimg->flags = 0;
    if (pimg->version >= 8) return img_read_item_v8(pimg, p);
    if (pimg->version >= 3) return img_read_item_v3to7(pimg, p);
    if (pimg->version >= 1) return img_read_item_ancient(pimg, p);
    return img_read_item_ascii_wrapper(pimg, p);
}

int img_read_item_v8(img *, img_point *) {
    img_errno = IMG_BADFORMAT;
    return IMG_ITEM_BAD;
}
