// Internal helpers shared by the readers and the writer of the survey image library.
#ifndef IMG_INTERNAL_H
#define IMG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "img.h"

// A handle is used by one thread at a time, so stream I/O skips stdio's locking where the C
// library offers that.
inline int img_getc(FILE *fh) { return getc_unlocked(fh); }
inline void img_putc(int c, FILE *fh) { putc_unlocked(c, fh); }
#if defined(__GLIBC__)
inline bool img_feof(FILE *fh) { return feof_unlocked(fh) != 0; }
inline bool img_ferror(FILE *fh) { return ferror_unlocked(fh) != 0; }
#else
inline bool img_feof(FILE *fh) { return feof(fh) != 0; }
inline bool img_ferror(FILE *fh) { return ferror(fh) != 0; }
#endif

// Reads n bytes and returns how many arrived. When the stream's buffer already holds them,
// they are taken from it directly, as getc does one at a time.
inline size_t img_read_bytes(FILE *fh, void *buf, size_t n) {
#if defined(__GLIBC__)
    if (static_cast<size_t>(fh->_IO_read_end - fh->_IO_read_ptr) >= n) {
        if (n <= 8) {
            // Label tails are mostly a few bytes: cheaper than a call to memcpy.
            auto *to = static_cast<unsigned char *>(buf);
            for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(fh->_IO_read_ptr[i]);
        } else {
            memcpy(buf, fh->_IO_read_ptr, n);
        }
        fh->_IO_read_ptr += n;
        return n;
    }
    return fread_unlocked(buf, 1, n, fh);
#else
    return fread(buf, 1, n, fh);
#endif
}

// Writes n bytes, straight into the stream's buffer when it has room, as putc does one at a
// time. Failures stay in the stream's error indicator.
inline void img_write_bytes(FILE *fh, const void *buf, size_t n) {
#if defined(__GLIBC__)
    if (static_cast<size_t>(fh->_IO_write_end - fh->_IO_write_ptr) >= n) {
        memcpy(fh->_IO_write_ptr, buf, n);
        fh->_IO_write_ptr += n;
        return;
    }
    fwrite_unlocked(buf, 1, n, fh);
#else
    fwrite(buf, 1, n, fh);
#endif
}

inline int32_t img_le32(const unsigned char *b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Little-endian integers. The readers do not test for end of file: a missing byte (EOF, -1)
// is merged in as all ones from its position upward; callers test feof/ferror afterwards.
inline int32_t get32(FILE *fh) {
    uint32_t w = static_cast<uint32_t>(img_getc(fh));
    w |= static_cast<uint32_t>(img_getc(fh)) << 8;
    w |= static_cast<uint32_t>(img_getc(fh)) << 16;
    w |= static_cast<uint32_t>(img_getc(fh)) << 24;
    return static_cast<int32_t>(w);
}
inline uint16_t getu16(FILE *fh) {
    uint32_t w = static_cast<uint32_t>(img_getc(fh));
    w |= static_cast<uint32_t>(img_getc(fh)) << 8;
    return static_cast<uint16_t>(w);
}
inline int16_t get16(FILE *fh) { return static_cast<int16_t>(getu16(fh)); }
inline void put32(uint32_t w, FILE *fh) {
    img_putc(static_cast<int>(w & 0xff), fh);
    img_putc(static_cast<int>((w >> 8) & 0xff), fh);
    img_putc(static_cast<int>((w >> 16) & 0xff), fh);
    img_putc(static_cast<int>(w >> 24), fh);
}
inline void put16(int16_t w, FILE *fh) {
    uint16_t u = static_cast<uint16_t>(w);
    img_putc(u & 0xff, fh);
    img_putc(u >> 8, fh);
}

// Set img_errno to IMG_BADFORMAT at end of file, else IMG_READERROR; returns IMG_ITEM_BAD.
int img_stream_fail(FILE *fh);

// Neither end of file nor an error on the stream.
inline bool img_stream_ok(FILE *fh) { return !img_ferror(fh) && !img_feof(fh); }

// Coordinates: three int32 centimetres. read_coord returns 1, or 0 with img_errno set
// (IMG_BADFORMAT at end of file, else IMG_READERROR). skip_coord seeks over the 12 bytes.
inline int read_coord(FILE *fh, img_point *pt) {
    unsigned char b[12];
    if (img_read_bytes(fh, b, sizeof b) != sizeof b) {
        img_stream_fail(fh);
        return 0;
    }
    pt->x = img_le32(b) / 100.0;
    pt->y = img_le32(b + 4) / 100.0;
    pt->z = img_le32(b + 8) / 100.0;
    return 1;
}
int skip_coord(FILE *fh);

// Day number (days since 1900-01-01) to seconds since 1970, in 64-bit arithmetic.
inline time_t img_day_to_time(uint32_t day) {
    return (static_cast<time_t>(day) - 25567) * 86400;
}

// Opening helpers (shared with the text readers).
char *getline_alloc_len(FILE *fh, size_t *len);
char *baseleaf_from_fnm(const char *fnm);
time_t mktime_with_tz(struct tm *tm, const char *tz);
int my_strcasecmp(const char *s1, const char *s2);
char *my_strdup(const char *s);
int buf_included(const img *pimg, const char *buf, size_t len);
// Held while the process-wide time-zone setting is switched; local-time conversions elsewhere
// in the library take it too.
std::mutex &img_time_zone_mutex();

// Labels and the survey filter.
int check_label_space(img *pimg, size_t len);
// Makes buf, a malloc'd block of size bytes that is larger than label_buf, the label buffer in
// its place (label keeps its offset), so that a long line read for a name is not copied.
void adopt_label_buffer(img *pimg, char *buf, size_t size);
int read_v3label(img *pimg);
int read_v8label(img *pimg, int common_flag, size_t common_val);
int survey_included(img *pimg);
int stn_included(img *pimg);

// Values of pending shared by the binary readers of versions 3 to 8.
constexpr int kPendingMove = 15;       // skipped legs left a move to mv
constexpr int kPendingXsectEnd = 256;  // IMG_ITEM_XSECT_END is due

// The start of a read of versions 3 to 8: dimensions unmeasured, then the item the last read
// left due, if any: the end of a run of cross-sections, or the leg whose deferred move it
// delivered (pending holds that leg's opcode, first_leg or above; flag_mask takes its flags,
// and label still shows its label). Returns true with *code set when it delivers one.
inline bool begin_binary_read(img *pimg, img_point *p, int first_leg, int flag_mask, int *code) {
    pimg->l = pimg->r = pimg->u = pimg->d = -1.0;
    if (pimg->pending == kPendingXsectEnd) {
        pimg->pending = 0;
        *code = IMG_ITEM_XSECT_END;
        return true;
    }
    if (pimg->pending >= first_leg) {
        *p = pimg->mv;
        pimg->flags = pimg->pending & flag_mask;
        pimg->pending = 0;
        *code = IMG_ITEM_LINE;
        return true;
    }
    return false;
}

// The rest of a cross-section record of versions 3 to 8 (opcode opt, 0x30 to 0x33) once its
// label is read: four dimensions, 16- or 32-bit, then the filter. Returns the item to deliver:
// IMG_ITEM_XSECT, IMG_ITEM_XSECT_END for a station outside the filter, or IMG_ITEM_BAD.
int read_xsect_dims(img *pimg, int opt);

// Readers of each format family, called by img_read_item.
int img_read_item_v8(img *pimg, img_point *p);
int img_read_item_v3to7(img *pimg, img_point *p);
int img_read_item_ancient(img *pimg, img_point *p);
int img_read_item_ascii_wrapper(img *pimg, img_point *p);

// A new handle on stream with an empty 257-byte label buffer, no style, unmeasured dimensions
// and every other field zero; null with img_errno set (the stream closed through close_func when
// memory runs out). With own_stream the handle also carries the stream's stdio buffer (a stream
// the library opened itself, so it is closed before the handle is freed).
img *img_new_handle(FILE *stream, int (*close_func)(FILE *), bool own_stream);
img *img_read_stream_survey_own(FILE *stream, int (*close_func)(FILE *), const char *fnm,
                                const char *survey, bool own_stream);
img *img_write_stream_own(FILE *stream, int (*close_func)(FILE *), const char *title, const char *cs,
                          int flags, bool own_stream);

// Writer: the end of the data, written by img_close for a writing handle.
void img_write_end(img *pimg);

#endif
