#include "plot_pdf.h"

#include <vector>

#include "pdf.h"
#include "plot_vector.h"

namespace survey::plot {

namespace {

// The same page as PDF operators: one path per stroke style ("m l ... S"), the clip as
// "re W n", text in Helvetica set upright again inside the page's flipped space.
class PdfOut {
public:
    PdfOut(FILE *f, const Scene &sc) : p_(f, sc.width, sc.height) {}

    void begin(const Scene &sc) {
        p_.put("1 1 1 rg 0 0 ");
        p_.nums({sc.width, sc.height});
        p_.put(" re f\n1 J 1 j\nq ");
        p_.nums({sc.clip.x, sc.clip.y, sc.clip.w, sc.clip.h});
        p_.put(" re W n\n");
    }
    void group(const char *, const char *) {}
    void beginStroke(const Stroke &s) {
        colour(s.r, s.g, s.b, "RG ");
        p_.num(s.width);
        p_.put(s.dashed ? " w [6 4] 0 d\n" : " w [] 0 d\n");
    }
    void segment(float x0, float y0, float x1, float y1) {
        p_.nums({x0, y0});
        p_.put(" m ");
        p_.nums({x1, y1});
        p_.put(" l\n");
    }
    void endStroke(const Stroke &) { p_.put("S\n"); }
    void beginDots(double radius) {
        p_.put("0 0 0 RG [] 0 d ");
        p_.num(2 * radius);
        p_.put(" w\n");
    }
    // A dot is a stroke of no length with round ends, which PDF paints as a disc.
    void dot(float x, float y) {
        p_.nums({x, y});
        p_.put(" m ");
        p_.nums({x, y});
        p_.put(" l\n");
    }
    void endDots() { p_.put("S\n"); }
    void beginLabels() {}
    void label(const Text &t) { text(t); }
    void furniture() { p_.put("Q\n1 w [] 0 d\n"); }
    void rect(const Rect &r) {
        if (r.fill) colour(r.r, r.g, r.b, "rg ");
        if (r.stroke) p_.put("0 0 0 RG ");
        p_.nums({r.x, r.y, r.w, r.h});
        p_.put(r.fill && r.stroke ? " re B\n" : r.fill ? " re f\n" : " re S\n");
    }
    void arrow(const std::vector<P2> &a) {
        p_.put("0 0 0 rg ");
        for (size_t i = 0; i < a.size(); ++i) {
            p_.nums({a[i].x, a[i].y});
            p_.put(i ? " l " : " m ");
        }
        p_.put("h f\n");
    }
    void caption(const Text &t) { text(t); }
    bool end() { return p_.finish(); }

private:
    void colour(double r, double g, double b, const char *op) {
        p_.nums({r, g, b});
        p_.put(" ");
        p_.put(op);
    }
    void text(const Text &t) {
        p_.put("BT /F1 ");
        p_.num(t.size);
        p_.put(" Tf ");
        colour(t.r, t.g, t.b, "rg 1 0 0 -1 ");
        p_.nums({t.x, t.y});
        p_.put(" Tm ");
        p_.text(t.text);
        p_.put(" Tj ET\n");
    }
    pdf::Page p_;
};

}  // namespace

bool WritePdf(const Scene &sc, FILE *out, const DrawProgress &progress) {
    PdfOut o(out, sc);
    return DrawVector(sc, o, progress);
}

}  // namespace survey::plot
