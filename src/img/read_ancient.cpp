// Reader of the early binary forms (versions 1 and 2).
#include "img_internal.h"

int img_read_item_ancient(img *, img_point *) {
    img_errno = IMG_BADFORMAT;
    return IMG_ITEM_BAD;
}
