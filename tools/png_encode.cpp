#include "png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "parallel.h"

namespace survey {

namespace {

constexpr uint64_t kRowsPerThread = 64;  // a band of fewer rows costs more in a thread than it saves
constexpr size_t kChunk = size_t{1} << 20;  // the most data in one IDAT chunk

// Rows first to last - 1, each a filter byte (none) and its red, green and blue bytes, as a raw
// deflate stream: ended by a sync flush, which leaves it on a byte boundary for the next band's
// stream to follow, or by the final block for the last band.
struct Band {
    int first = 0, last = 0;
    bool final = false;
    std::vector<unsigned char> out;
    uLong adler = 0;
    bool ok = false;
};

void deflateBand(const unsigned char *data, int stride, int width, Band &band) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return;
    try {
        const size_t rowBytes = 1 + 3 * static_cast<size_t>(width);
        std::vector<unsigned char> row(rowBytes, 0);
        band.out.resize(size_t{1} << 16);
        band.adler = adler32(0, nullptr, 0);
        auto room = [&] {
            if (z.total_out == band.out.size()) band.out.resize(2 * band.out.size());
            z.next_out = band.out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(std::min<size_t>(band.out.size() - z.total_out, UINT_MAX));
        };
        bool ok = true;
        for (int y = band.first; y < band.last && ok; ++y) {
            const unsigned char *src = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
            unsigned char *rgb = row.data() + 1;
            for (int x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, src + 4 * static_cast<size_t>(x), 4);
                rgb[3 * x] = static_cast<unsigned char>(v >> 16);
                rgb[3 * x + 1] = static_cast<unsigned char>(v >> 8);
                rgb[3 * x + 2] = static_cast<unsigned char>(v);
            }
            band.adler = adler32(band.adler, row.data(), static_cast<uInt>(rowBytes));
            z.next_in = row.data();
            z.avail_in = static_cast<uInt>(rowBytes);
            while (ok && z.avail_in > 0) {
                room();
                ok = deflate(&z, Z_NO_FLUSH) == Z_OK;
            }
        }
        // A flush that fills the output is called again until it has room left over.
        const int flush = band.final ? Z_FINISH : Z_SYNC_FLUSH;
        while (ok) {
            room();
            const int ret = deflate(&z, flush);
            if (band.final ? ret == Z_STREAM_END : z.avail_out > 0 && (ret == Z_OK || ret == Z_BUF_ERROR)) break;
            ok = ret == Z_OK || ret == Z_BUF_ERROR;
        }
        band.out.resize(z.total_out);
        band.ok = ok;
    } catch (const std::bad_alloc &) {
        band.ok = false;
    }
    deflateEnd(&z);
}

void putBe32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

bool writeChunk(FILE *out, const char type[4], const unsigned char *data, size_t n) {
    unsigned char head[8], tail[4];
    putBe32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n > 0) crc = crc32_z(crc, data, n);  // no data: a null pointer would restart the sum
    putBe32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head, 1, 8, out) == 8 && (n == 0 || std::fwrite(data, 1, n, out) == n) &&
           std::fwrite(tail, 1, 4, out) == 4;
}

}  // namespace

unsigned PngThreads(int height) {
    return ThreadsFor(static_cast<uint64_t>(std::max(height, 0)), kRowsPerThread);
}

bool EncodePng(const unsigned char *data, int stride, int width, int height, unsigned threads, FILE *out) {
    const int bandCount = std::clamp(static_cast<int>(threads), 1, std::max(1, height));
    std::vector<Band> bands(static_cast<size_t>(bandCount));
    for (int b = 0; b < bandCount; ++b) {
        bands[b].first = static_cast<int>(static_cast<int64_t>(height) * b / bandCount);
        bands[b].last = static_cast<int>(static_cast<int64_t>(height) * (b + 1) / bandCount);
        bands[b].final = b + 1 == bandCount;
    }
    RunEach(bands.size(), [&](size_t b) { deflateBand(data, stride, width, bands[b]); });
    for (const Band &b : bands)
        if (!b.ok) return false;

    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    unsigned char ihdr[13] = {};
    putBe32(ihdr, static_cast<uint32_t>(width));
    putBe32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;  // bits per channel
    ihdr[9] = 2;  // red, green, blue
    // A white background, as cairo's own writer gives one.
    static const unsigned char bkgd[6] = {0, 0xff, 0, 0xff, 0, 0xff};
    if (std::fwrite(signature, 1, 8, out) != 8 || !writeChunk(out, "IHDR", ihdr, sizeof ihdr) ||
        !writeChunk(out, "bKGD", bkgd, sizeof bkgd))
        return false;

    // The zlib stream: its header, the bands' streams one after the other, the checksum of all.
    uLong adler = bands[0].adler;
    for (size_t b = 1; b < bands.size(); ++b)
        adler = adler32_combine(adler, bands[b].adler,
                                static_cast<z_off_t>(bands[b].last - bands[b].first) * (1 + 3 * static_cast<z_off_t>(width)));
    unsigned char trailer[4];
    putBe32(trailer, static_cast<uint32_t>(adler));
    static const unsigned char header[2] = {0x78, 0x9c};
    std::vector<unsigned char> chunk;
    chunk.reserve(kChunk);
    auto add = [&](const unsigned char *p, size_t n) {
        while (n > 0) {
            const size_t k = std::min(n, kChunk - chunk.size());
            chunk.insert(chunk.end(), p, p + k);
            p += k, n -= k;
            if (chunk.size() == kChunk) {
                if (!writeChunk(out, "IDAT", chunk.data(), chunk.size())) return false;
                chunk.clear();
            }
        }
        return true;
    };
    if (!add(header, sizeof header)) return false;
    for (Band &b : bands) {
        if (!add(b.out.data(), b.out.size())) return false;
        std::vector<unsigned char>().swap(b.out);
    }
    if (!add(trailer, sizeof trailer)) return false;
    if (!chunk.empty() && !writeChunk(out, "IDAT", chunk.data(), chunk.size())) return false;
    return writeChunk(out, "IEND", nullptr, 0);
}

}  // namespace survey
