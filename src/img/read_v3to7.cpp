// Reader of versions 3 to 7.
#include "img_internal.h"

int img_read_item_v3to7(img *, img_point *) {
    img_errno = IMG_BADFORMAT;
    return IMG_ITEM_BAD;
}
