// The PNG encoder of the pictures, read back by cairo's PNG reader (libpng): the same pixels
// for any number of threads, at sizes that leave bands of one row and rows narrower than a
// pixel group, and a failing stream reported.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "png_encode.h"

namespace {

struct Read {
    const std::vector<unsigned char> *bytes;
    size_t at = 0;
};

cairo_status_t fromBytes(void *closure, unsigned char *data, unsigned int length) {
    Read &r = *static_cast<Read *>(closure);
    if (r.bytes->size() - r.at < length) return CAIRO_STATUS_READ_ERROR;
    std::copy_n(r.bytes->begin() + static_cast<std::ptrdiff_t>(r.at), length, data);
    r.at += length;
    return CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> encode(const std::vector<uint32_t> &px, int stride, int w, int h, unsigned threads) {
    FILE *f = std::tmpfile();
    EXPECT_TRUE(f);
    if (!f) return {};
    EXPECT_TRUE(survey::EncodePng(reinterpret_cast<const unsigned char *>(px.data()), stride, w, h, threads, f));
    std::vector<unsigned char> bytes(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

TEST(PngEncode, ReadsBackAsTheSamePixels) {
    struct Size {
        int w, h, stride;  // stride in pixels, beyond the width for some
    } sizes[] = {{1, 1, 1}, {3, 5, 4}, {37, 200, 40}, {1200, 900, 1200}};
    std::mt19937 rng(5);
    for (const Size &s : sizes) {
        // Line art: white with runs of colour, and noise that no filter can predict; the spare
        // byte is set too, which the file must not carry.
        std::vector<uint32_t> px(static_cast<size_t>(s.stride) * s.h, 0xffffffffu);
        for (size_t i = 0; i < px.size(); ++i) {
            if (rng() % 7 == 0) px[i] = rng();
            else if (i % 13 < 4) px[i] = 0x12204080u;
        }
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            std::vector<unsigned char> bytes = encode(px, 4 * s.stride, s.w, s.h, threads);
            Read r{&bytes};
            cairo_surface_t *img = cairo_image_surface_create_from_png_stream(fromBytes, &r);
            ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS) << s.w << "x" << s.h << ", " << threads;
            EXPECT_EQ(r.at, bytes.size()) << "bytes after the end";
            EXPECT_EQ(cairo_image_surface_get_format(img), CAIRO_FORMAT_RGB24);
            ASSERT_EQ(cairo_image_surface_get_width(img), s.w);
            ASSERT_EQ(cairo_image_surface_get_height(img), s.h);
            const unsigned char *data = cairo_image_surface_get_data(img);
            const int stride = cairo_image_surface_get_stride(img);
            int wrong = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    uint32_t got;
                    std::memcpy(&got, data + static_cast<size_t>(y) * stride + 4 * x, 4);
                    wrong += (got & 0xffffffu) != (px[static_cast<size_t>(y) * s.stride + x] & 0xffffffu);
                }
            EXPECT_EQ(wrong, 0) << s.w << "x" << s.h << ", " << threads << " threads";
            cairo_surface_destroy(img);
        }
    }
}

TEST(PngEncode, AStreamThatFailsIsReported) {
    FILE *readOnly = std::fopen("/dev/null", "r");
    ASSERT_TRUE(readOnly);
    std::vector<uint32_t> px(64 * 64, 0xffffffffu);
    EXPECT_FALSE(survey::EncodePng(reinterpret_cast<const unsigned char *>(px.data()), 256, 64, 64, 2, readOnly));
    std::fclose(readOnly);
}

}  // namespace
