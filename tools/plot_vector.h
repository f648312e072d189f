// SVG and PDF of our own: labels stay text, each stroke style is one path.
//
// DrawVector walks the page in drawing order; each format's writer says what it is told in its
// own words: begin, group, beginStroke, segment, endStroke, beginDots, dot, endDots,
// beginLabels, label, furniture, rect, arrow, caption, end.
#ifndef SURVEY_PLOT_VECTOR_H
#define SURVEY_PLOT_VECTOR_H

#include <cmath>
#include <string_view>

#include "plot_scene.h"

namespace survey::plot {

template <class Out>
bool DrawVector(const Scene &sc, Out &o, const DrawProgress &progress) {
    o.begin(sc);
    uint64_t done = 0;
    const char *open = nullptr;
    for (const Stroke &s : sc.strokes) {
        if (!open || std::string_view(open) != s.group) {
            o.group(open, s.group);
            open = s.group;
        }
        o.beginStroke(s);
        for (size_t i = 0; i + 3 < s.seg.size(); i += 4) {
            o.segment(s.seg[i], s.seg[i + 1], s.seg[i + 2], s.seg[i + 3]);
            if ((++done & 0xffff) == 0 && progress) progress(done, sc.segments);
        }
        o.endStroke(s);
    }
    o.group(open, "stations");
    o.beginDots(sc.dotRadius);
    for (size_t i = 0; i + 1 < sc.dots.size(); i += 2)
        o.dot(sc.dots[i], sc.dots[i + 1]);
    o.endDots();
    o.beginLabels();
    for (const Text &t : sc.texts)
        if (t.label) o.label(t);
    o.furniture();
    for (const Rect &r : sc.rects) o.rect(r);
    if (!sc.arrow.empty()) o.arrow(sc.arrow);
    for (const Text &t : sc.texts)
        if (!t.label) o.caption(t);
    return o.end();
}

}  // namespace survey::plot

#endif
