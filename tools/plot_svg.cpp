/*
 * Turns a laid-out page into SVG markup and sends it to a stdio stream through a buffer of about a
 * megabyte. DrawVector calls the writer's methods in drawing order, and that order matters, since
 * elements opened by one call are closed by a later one. A failed write is remembered until end,
 * whose result WriteSvg returns.
 */
#include "plot_svg.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "escape.h"
#include "pdf.h"
#include "plot_vector.h"

namespace survey::plot {

namespace {

class SvgOut {
public:
    explicit SvgOut(FILE *f) : f_(f) { buf_.reserve(1 << 20); }
    // After end the buffer is already empty, so this writes only when drawing was cut short, as by
    // an exception.
    ~SvgOut() { flush(); }

    void begin(const Scene &sc) {
        put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
        num(sc.width);
        put("pt\" height=\"");
        num(sc.height);
        put("pt\" viewBox=\"0 0 ");
        num(sc.width);
        put(" ");
        num(sc.height);
        put("\">\n<defs><clipPath id=\"drawing\"><rect x=\"");
        num(sc.clip.x);
        put("\" y=\"");
        num(sc.clip.y);
        put("\" width=\"");
        num(sc.clip.w);
        put("\" height=\"");
        num(sc.clip.h);
        put("\"/></clipPath></defs>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
        put("<g clip-path=\"url(#drawing)\" fill=\"none\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n");
    }
    // previous is null for the first group, when there is none to close. The stations' path
    // follows on the same line, and endDots closes both path and group.
    void group(const char *previous, const char *name) {
        if (previous) put("</g>\n");
        put("<g id=\"");
        put(name);
        put("\">");
        if (std::string_view(name) != "stations") put("\n");
    }
    void beginStroke(const Stroke &s) {
        put("<path stroke=\"");
        colour(s.r, s.g, s.b);
        put("\" stroke-width=\"");
        num(s.width);
        // The leading quote ends the stroke-width value; the dash value is closed by the put after
        // it.
        if (s.dashed) put("\" stroke-dasharray=\"6 4");
        put("\" d=\"");
    }
    void segment(float x0, float y0, float x1, float y1) {
        put("M");
        num(x0);
        put(" ");
        num(y0);
        put("L");
        num(x1);
        put(" ");
        num(y1);
    }
    void endStroke(const Stroke &) { put("\"/>\n"); }
    void beginDots(double radius) {
        put("<path stroke=\"#000000\" stroke-width=\"");
        num(2 * radius);
        put("\" d=\"");
    }
    // A line of no length: the round caps set in begin make it a disc as wide as the stroke, so
    // radius 1.4 gives width 2.8.
    void dot(float x, float y) {
        put("M");
        num(x);
        put(" ");
        num(y);
        put("h0");
    }
    void endDots() { put("\"/></g>\n"); }
    void beginLabels() {
        put("<g id=\"labels\" font-family=\"sans-serif\" font-size=\"");
        num(kLabelSize);
        put("\" fill=\"#333333\" stroke=\"none\">\n");
    }
    void label(const Text &t) {
        put("<text x=\"");
        num(t.x);
        put("\" y=\"");
        num(t.y);
        put("\">");
        text(t.text);
        put("</text>\n");
    }
    // Closes the labels and then the clipped group opened in begin, so the furniture may lie
    // outside the drawing's area.
    void furniture() { put("</g>\n</g>\n<g id=\"furniture\" font-family=\"sans-serif\">\n"); }
    void rect(const Rect &r) {
        put("<rect x=\"");
        num(r.x);
        put("\" y=\"");
        num(r.y);
        put("\" width=\"");
        num(r.w);
        put("\" height=\"");
        num(r.h);
        put("\" fill=\"");
        if (r.fill)
            colour(r.r, r.g, r.b);
        else
            put("none");
        put(r.stroke ? "\" stroke=\"#000000\"/>\n" : "\"/>\n");
    }
    void arrow(const std::vector<P2> &a) {
        put("<path fill=\"#000000\" d=\"M");
        for (size_t i = 0; i < a.size(); ++i) {
            if (i) put("L");
            num(a[i].x);
            put(" ");
            num(a[i].y);
        }
        put("Z\"/>\n");
    }
    void caption(const Text &t) {
        put("<text x=\"");
        num(t.x);
        put("\" y=\"");
        num(t.y);
        put("\" font-size=\"");
        num(t.size);
        put("\">");
        text(t.text);
        put("</text>\n");
    }
    bool end() {
        put("</g>\n</svg>\n");
        flush();
        return ok_;
    }

private:
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() > (1 << 20)) flush();
    }
    void num(double v) { pdf::AppendNumber(buf_, v); }
    // The pieces bypass put's size check; the next put catches up on it.
    void text(std::string_view s) {
        model::PutXmlText(s, [this](std::string_view piece) { buf_.append(piece); });
    }
    void colour(double r, double g, double b) {
        // Room for '#', six digits and the ending null, which holds for channels from 0 to 1: 0.55
        // rounds to 140, written 8c.
        char h[8];
        std::snprintf(h, sizeof h, "#%02x%02x%02x", static_cast<int>(std::lround(r * 255)),
                      static_cast<int>(std::lround(g * 255)), static_cast<int>(std::lround(b * 255)));
        buf_ += h;
    }
    // After one short write nothing more goes to the stream, but the buffer is still emptied, so
    // the rest of the page does not pile up in memory.
    void flush() {
        if (ok_ && !buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        buf_.clear();
    }
    FILE *f_;
    std::string buf_;
    bool ok_ = true;
};

}  // namespace

bool WriteSvg(const Scene &sc, FILE *out, const DrawProgress &progress) {
    SvgOut o(out);
    return DrawVector(sc, o, progress);
}

}  // namespace survey::plot
