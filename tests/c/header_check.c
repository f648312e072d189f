/* Compiled as C: the public header must need nothing from C++. */
#include <string.h>

#include "img.h"

int main(void) {
    img_point p;
    memset(&p, 0, sizeof p);
    if (img_error() != IMG_NONE) return 1;
    if (img_close(NULL) != 1) return 1;
    if (img_open_survey("/nonexistent/file.3d", NULL) != NULL) return 1;
    if (img_errno != IMG_FILENOTFOUND) return 1;
    return p.x == 0.0 && img_output_version == 8 ? 0 : 1;
}
