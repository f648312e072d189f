// Our own rasteriser for the many strokes of a PNG picture.
//
// Cairo's stroker costs microseconds per segment (round caps, joins, tessellation); a large
// survey has millions of segments of a pixel or two. These are drawn straight into the image:
// each pixel near a segment takes the colour by how much of it the stroke covers.
// bench/plot_bench measures it against cairo on the same segments.
#ifndef SURVEY_RASTER_H
#define SURVEY_RASTER_H

#include <cstdint>

namespace survey {

class Raster {
public:
    // An image of 32-bit pixels (x8r8g8b8, as cairo's RGB24); nothing is drawn outside the
    // clip rectangle.
    Raster(unsigned char *data, int stride, int width, int height, double clipX, double clipY, double clipW,
           double clipH);
    // Draws from now on only on the rows first to last (of the clip): threads that each own
    // some rows make the same picture.
    void keepRows(int first, int last);
    void colour(double r, double g, double b);
    // A segment of the width with round ends; a dot is a segment of no length.
    void segment(double ax, double ay, double bx, double by, double width);

private:
    unsigned char *data_;
    int stride_, w_, h_;
    int cx0_, cy0_, cx1_, cy1_;
    int r_ = 0, g_ = 0, b_ = 0;
};

}  // namespace survey

#endif
