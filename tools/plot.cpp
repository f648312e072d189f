#include "plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <string>
#include <system_error>
#include <thread>

#include "plot_pdf.h"
#include "plot_png.h"
#include "plot_scene.h"
#include "plot_svg.h"

namespace survey {

namespace {

bool endsWith(const std::string &s, const char *suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

PictureFormat PictureFormatOf(const std::string &name) {
    if (endsWith(name, ".png")) return PictureFormat::Png;
    if (endsWith(name, ".svg")) return PictureFormat::Svg;
    if (endsWith(name, ".pdf")) return PictureFormat::Pdf;
    return PictureFormat::Unknown;
}

bool PlotModel(std::unique_ptr<model::Model> m, const PlotOptions &opt, PictureFormat format, FILE *out,
               std::string &err, const std::function<void(uint64_t, uint64_t)> &progress) {
    plot::Scene sc;
    if (!plot::BuildScene(*m, opt, format == PictureFormat::Png, sc, err)) return false;
    // The page holds all it needs: the model's memory goes back, on a thread of its own while
    // the picture is drawn (handing back a few hundred megabytes takes a while).
    std::thread release;
    try {
        release = std::thread([model = std::move(m)]() mutable { model.reset(); });
    } catch (const std::system_error &) {
        m.reset();
    }
    bool ok;
    if (format == PictureFormat::Svg || format == PictureFormat::Pdf) {
        ok = format == PictureFormat::Svg ? plot::WriteSvg(sc, out, progress) : plot::WritePdf(sc, out, progress);
        if (!ok) err = "cannot write the picture";
    } else {
        ok = plot::WritePng(sc, out, err, progress);
    }
    if (release.joinable()) release.join();
    // Hand back the font caches that cairo and fontconfig keep for the life of the process,
    // so that leak checkers see only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
    return ok;
}

}  // namespace survey
