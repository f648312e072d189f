// The rasteriser of the PNG pictures against a plain per-pixel reference of the same rule: a
// pixel moves toward the colour by reach − distance (at most fully), reach = max(w/2, ½) + ½,
// and nothing outside the clip or the image changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "plot_png.h"
#include "plot_scene.h"
#include "raster.h"

namespace {

constexpr uint32_t kWhite = 0xffffffffu;

struct Image {
    int w, h;
    std::vector<uint32_t> px;
    Image(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, kWhite) {}
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

struct Clip {
    double x, y, w, h;
};

void draw(Image &img, const Clip &c, double ax, double ay, double bx, double by, double width, int rgb) {
    survey::Raster r(reinterpret_cast<unsigned char *>(img.px.data()), img.w * 4, img.w, img.h, c.x, c.y, c.w, c.h);
    r.colour(((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
    r.segment(ax, ay, bx, by, width);
}

// The rule in doubles, one pixel at a time.
void reference(Image &img, const Clip &c, double ax, double ay, double bx, double by, double width, int rgb) {
    const double reach = std::max(width / 2, 0.5) + 0.5;
    const int x0 = std::max(0, static_cast<int>(std::floor(c.x))), y0 = std::max(0, static_cast<int>(std::floor(c.y)));
    const int x1 = std::min(img.w - 1, static_cast<int>(std::ceil(c.x + c.w)));
    const int y1 = std::min(img.h - 1, static_cast<int>(std::ceil(c.y + c.h)));
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double qx = x + 0.5 - ax, qy = y + 0.5 - ay;
            const double t = len2 > 0 ? std::clamp((qx * dx + qy * dy) / len2, 0.0, 1.0) : 0;
            const double d = std::hypot(qx - t * dx, qy - t * dy);
            const int k = static_cast<int>(std::clamp(reach - d, 0.0, 1.0) * 256);
            uint32_t &p = img.px[static_cast<size_t>(y) * img.w + x];
            int ch[3] = {static_cast<int>(p >> 16 & 255), static_cast<int>(p >> 8 & 255), static_cast<int>(p & 255)};
            const int col[3] = {rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255};
            for (int i = 0; i < 3; ++i) ch[i] += ((col[i] - ch[i]) * k) >> 8;
            p = (p & 0xff000000u) | static_cast<uint32_t>(ch[0] << 16 | ch[1] << 8 | ch[2]);
        }
}

// Channels may differ by the rounding of float against double at a weight's step, no more.
void expectNear(const Image &got, const Image &want, const char *what) {
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            const uint32_t a = got.at(x, y), b = want.at(x, y);
            for (int s : {0, 8, 16, 24}) {
                const int d = std::abs(static_cast<int>(a >> s & 255) - static_cast<int>(b >> s & 255));
                if (d > worst) worst = d, wx = x, wy = y;
            }
        }
    EXPECT_LE(worst, 2) << what << ": at " << wx << "," << wy;
}

TEST(Raster, MatchesThePerPixelRule) {
    struct Case {
        const char *what;
        double ax, ay, bx, by, width;
    } cases[] = {
        {"short", 20.3, 20.7, 21.9, 22.1, 1},
        {"dot", 30.5, 30.5, 30.5, 30.5, 1.4},
        {"dot off centre", 10.2, 40.9, 10.2, 40.9, 2.8},
        {"level", 3.2, 50.5, 90.7, 50.6, 1.6},
        {"steep", 60.1, 2.2, 61.3, 77.9, 0.6},
        {"diagonal", 5, 5, 95, 75, 1.6},
        {"box of seven", 40.2, 60.1, 45.8, 61.7, 1.6},
        {"wide", 70, 10, 80, 30, 6},
        {"over the right edge", 97.5, 20, 120, 25, 1.6},
        {"over the left and top edges", -5, -3, 4, 6, 1},
        {"far beyond the page", -1e12, 40.2, 1e12, 41.7, 1},
        {"far and steep", 50.3, -3e9, 51.1, 4e9, 1},
    };
    for (const Case &c : cases) {
        for (const Clip &clip : {Clip{0, 0, 100, 80}, Clip{12.5, 8.2, 60.4, 50.9}}) {
            Image got(100, 80), want(100, 80);
            draw(got, clip, c.ax, c.ay, c.bx, c.by, c.width, 0x2050c0);
            reference(want, clip, c.ax, c.ay, c.bx, c.by, c.width, 0x2050c0);
            expectNear(got, want, c.what);
            // Every case crosses the page: drawn at all.
            if (clip.x == 0) {
                EXPECT_NE(got.px, Image(100, 80).px) << c.what;
            }
        }
    }
}

TEST(Raster, ManySegmentsBlendInOrder) {
    // A walk of short steps in three colours, as the legs of a large survey fall on the page.
    Image got(64, 48), want(64, 48);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> step(-2.5, 2.5);
    double x = 32, y = 24;
    const Clip all{0, 0, 64, 48};
    for (int i = 0; i < 3000; ++i) {
        const double nx = std::clamp(x + step(rng), -3.0, 67.0), ny = std::clamp(y + step(rng), -3.0, 51.0);
        const int rgb = i % 3 == 0 ? 0xd01010 : i % 3 == 1 ? 0x10a020 : 0x202020;
        const double width = i % 2 ? 0.6 : 1.6;
        draw(got, all, x, y, nx, ny, width, rgb);
        reference(want, all, x, y, nx, ny, width, rgb);
        x = nx, y = ny;
    }
    expectNear(got, want, "walk");
}

TEST(Raster, NothingOutsideTheImageOrForBadPoints) {
    // Images narrower than four pixels, and segments at every edge: the sanitizers see any
    // pixel written outside; the reference says what inside must be.
    for (int w : {1, 2, 3, 4, 5, 7}) {
        Image got(w, 6), want(w, 6);
        const Clip all{0, 0, static_cast<double>(w), 6};
        for (double x : {-1.0, 0.2, w - 0.5, w + 0.7}) {
            draw(got, all, x, -2, x + 0.3, 8, 1.6, 0x000000);
            reference(want, all, x, -2, x + 0.3, 8, 1.6, 0x000000);
        }
        expectNear(got, want, "narrow image");
    }
    Image img(20, 20);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    draw(img, {0, 0, 20, 20}, nan, 5, 10, 10, 1, 0);
    draw(img, {0, 0, 20, 20}, 5, 5, inf, 10, 1, 0);
    // A clip entirely off the image.
    draw(img, {40, 40, 10, 10}, 0, 0, 20, 20, 1, 0);
    EXPECT_EQ(img.px, Image(20, 20).px);
}

TEST(Raster, ThreadsDrawThePictureOfOne) {
    // Strokes crossing every band, in colours that show any change of order, and dots.
    survey::plot::Scene sc;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> px(-20, 220), py(-20, 170), step(-4, 4);
    for (int k = 0; k < 3; ++k) {
        survey::plot::Stroke s{"legs", k / 2.0, 1 - k / 2.0, 0.3, 0.6 + k * 0.5, false, {}};
        float x = px(rng), y = py(rng);
        for (int i = 0; i < 4000; ++i) {
            const float nx = i % 500 == 0 ? px(rng) : x + step(rng), ny = i % 500 == 0 ? py(rng) : y + step(rng);
            s.seg.insert(s.seg.end(), {x, y, nx, ny});
            x = nx, y = ny;
        }
        sc.segments += s.seg.size() / 4;
        sc.strokes.push_back(std::move(s));
    }
    for (int i = 0; i < 2000; ++i) sc.dots.insert(sc.dots.end(), {px(rng), py(rng)});
    sc.clip = {5.5, 3.2, 180.4, 140.9, 0, 0, 0, false, false};
    const Image blank(200, 150);
    Image one = blank;
    survey::plot::RasterScene(sc, reinterpret_cast<unsigned char *>(one.px.data()), 800, 200, 150, 1, {});
    EXPECT_NE(one.px, blank.px);
    for (unsigned threads : {2u, 3u, 8u}) {
        Image many = blank;
        survey::plot::RasterScene(sc, reinterpret_cast<unsigned char *>(many.px.data()), 800, 200, 150, threads, {});
        EXPECT_EQ(many.px, one.px) << threads << " threads";
    }
}

}  // namespace
