// Readers of the text formats: version 0, position lists, Compass plot files, CMAP files.
#include "img_internal.h"

int img_read_item_ascii_wrapper(img *, img_point *) {
    img_errno = IMG_BADFORMAT;
    return IMG_ITEM_BAD;
}
