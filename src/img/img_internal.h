// Internal helpers shared by the readers and the writer of the survey image library.
#ifndef IMG_INTERNAL_H
#define IMG_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

#include "img.h"

// A reading handle's bytes pass through a buffer the handle owns: items are decoded from it
// with no call into the C library per byte, and it is filled a block at a time. A stream that cannot tell its offset (a pipe) is
// read through the C library byte by byte ("direct"), since bytes read ahead from it could not
// be given back; so are the formats read with the C library's formatted input.
struct img_stream {
    const unsigned char *ptr;  // the next unread byte
    const unsigned char *end;  // the end of the bytes read
    unsigned char *data;
    size_t cap;
    img *owner;                // its fh is the stream (looked up on each fill: tests swap it)
    long base;                 // the file offset of data[0]
    unsigned state;            // kStream* bits
    bool direct;
    // Writing to a stream the library opened itself, which nobody else sees before img_close:
    // records gather in data (held bytes) and go to the stream a buffer at a time.
    bool gather;
    size_t held;
};

// What the reader has met (as the stream's own indicators would show), and what a fill ahead
// of it found, to be met when the reader gets there.
constexpr unsigned kStreamEof = 1;
constexpr unsigned kStreamError = 2;
constexpr unsigned kStreamAheadEof = 4;
constexpr unsigned kStreamAheadError = 8;

// A handle is the public record followed by its stream state and buffer.
struct img_handle {
    img pub;
    img_stream io;
};
inline img_stream *img_io(img *pimg) { return &reinterpret_cast<img_handle *>(pimg)->io; }

// Slow paths, in stream.cpp.
int img_fill_getc(img_stream *s);
size_t img_read_bytes_slow(img_stream *s, void *buf, size_t n);

inline int img_getc(img_stream *s) {
    if (s->ptr != s->end) [[likely]]
        return *s->ptr++;
    return img_fill_getc(s);
}
// Gives back the byte the last img_getc returned (EOF: nothing).
void img_ungetc(int c, img_stream *s);
inline bool img_feof(img_stream *s) { return s->direct ? feof(s->owner->fh) != 0 : (s->state & kStreamEof) != 0; }
inline bool img_ferror(img_stream *s) {
    return s->direct ? ferror(s->owner->fh) != 0 : (s->state & kStreamError) != 0;
}
long img_tell(img_stream *s);
// An absolute seek, as fseek with SEEK_SET; within the bytes already read it moves in them.
int img_seek(img_stream *s, long offset);
void img_clearerr(img_stream *s);
// Reads n bytes and returns how many arrived; fewer means end of file or an error.
inline size_t img_read_bytes(img_stream *s, void *buf, size_t n) {
    if (static_cast<size_t>(s->end - s->ptr) >= n) [[likely]] {
        if (n <= 8) {
            // Label tails are mostly a few bytes: cheaper than a call to memcpy.
            auto *to = static_cast<unsigned char *>(buf);
            for (size_t i = 0; i < n; ++i) to[i] = s->ptr[i];
        } else {
            memcpy(buf, s->ptr, n);
        }
        s->ptr += n;
        return n;
    }
    return img_read_bytes_slow(s, buf, n);
}
// fgets on the stream: up to room - 1 bytes, through the first line feed.
char *img_gets(img_stream *s, char *buf, int room);

// The handle's stream: after opening, drops what was read ahead so that the stream stands at
// the next unread byte (and, with `direct`, reads straight from it from now on).
void img_stream_sync(img_stream *s, bool direct);
// Empties the buffer after the stream was moved to `offset` by other means.
void img_stream_reset(img_stream *s, long offset);

// The same operations on a plain stream, for the formatted-input readers, which read it
// directly.
inline int img_getc(FILE *fh) { return getc_unlocked(fh); }
inline void img_ungetc(int c, FILE *fh) { ungetc(c, fh); }
inline bool img_ferror(FILE *fh) { return ferror(fh) != 0; }
inline void img_putc(int c, FILE *fh) { putc_unlocked(c, fh); }
// Writes n bytes; failures stay in the stream's error indicator, found at close. A writer hands
// each record to the stream as it is made, so a caller's stream holds every item written.
inline size_t img_write_bytes(FILE *fh, const void *buf, size_t n) {
#if defined(__GLIBC__)
    return fwrite_unlocked(buf, 1, n, fh);
#else
    return fwrite(buf, 1, n, fh);
#endif
}

inline int32_t img_le32(const unsigned char *b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// Little-endian integers. The readers do not test for end of file: a missing byte (EOF, -1)
// is merged in as all ones from its position upward; callers test feof/ferror afterwards.
template <class Stream>
inline int32_t get32(Stream *fh) {
    if constexpr (std::is_same_v<Stream, img_stream>) {
        if (fh->end - fh->ptr >= 4) [[likely]] {
            int32_t v = img_le32(fh->ptr);
            fh->ptr += 4;
            return v;
        }
    }
    uint32_t w = static_cast<uint32_t>(img_getc(fh));
    w |= static_cast<uint32_t>(img_getc(fh)) << 8;
    w |= static_cast<uint32_t>(img_getc(fh)) << 16;
    w |= static_cast<uint32_t>(img_getc(fh)) << 24;
    return static_cast<int32_t>(w);
}
template <class Stream>
inline uint16_t getu16(Stream *fh) {
    uint32_t w = static_cast<uint32_t>(img_getc(fh));
    w |= static_cast<uint32_t>(img_getc(fh)) << 8;
    return static_cast<uint16_t>(w);
}
template <class Stream>
inline int16_t get16(Stream *fh) {
    return static_cast<int16_t>(getu16(fh));
}
template <class Stream>
inline void put32(uint32_t w, Stream *fh) {
    img_putc(static_cast<int>(w & 0xff), fh);
    img_putc(static_cast<int>((w >> 8) & 0xff), fh);
    img_putc(static_cast<int>((w >> 16) & 0xff), fh);
    img_putc(static_cast<int>(w >> 24), fh);
}

// Sets img_errno; returns IMG_ITEM_BAD.
inline int img_fail(img_errcode e) {
    img_errno = e;
    return IMG_ITEM_BAD;
}
// A read error, else a malformed record.
template <class Stream>
int img_fail_format(Stream *fh) {
    return img_fail(img_ferror(fh) ? IMG_READERROR : IMG_BADFORMAT);
}

// Set img_errno to IMG_BADFORMAT at end of file, else IMG_READERROR; returns IMG_ITEM_BAD.
int img_stream_fail(img_stream *fh);

// Neither end of file nor an error on the stream.
inline bool img_stream_ok(img_stream *fh) { return !img_ferror(fh) && !img_feof(fh); }

// Coordinates: three int32 centimetres. read_coord returns 1, or 0 with img_errno set
// (IMG_BADFORMAT at end of file, else IMG_READERROR). skip_coord reads over the 12 bytes.
inline int read_coord(img_stream *fh, img_point *pt) {
    const unsigned char *b = fh->ptr;
    unsigned char tmp[12];
    if (fh->end - b >= 12) [[likely]] {
        fh->ptr += 12;
    } else {
        if (img_read_bytes_slow(fh, tmp, sizeof tmp) != sizeof tmp) {
            img_stream_fail(fh);
            return 0;
        }
        b = tmp;
    }
    // Two of the divisions side by side: the same quotients, in fewer instructions.
    typedef double pair __attribute__((vector_size(16)));
    pair xy = {static_cast<double>(img_le32(b)), static_cast<double>(img_le32(b + 4))};
    xy /= 100.0;
    pt->x = xy[0];
    pt->y = xy[1];
    pt->z = img_le32(b + 8) / 100.0;
    return 1;
}
int skip_coord(img_stream *fh);

// Day number (days since 1900-01-01) to seconds since 1970, in 64-bit arithmetic.
inline time_t img_day_to_time(uint32_t day) {
    return (static_cast<time_t>(day) - 25567) * 86400;
}

// An error record's body, the same from version 3 on: legs, then length, E, H and V in
// centimetres, each int32. Returns IMG_ITEM_ERROR_INFO, or the failure with img_errno set.
inline int read_error_info(img *pimg, img_stream *fh) {
    int32_t n_legs = get32(fh);
    int32_t length = get32(fh);
    int32_t e = get32(fh);
    int32_t h = get32(fh);
    int32_t v = get32(fh);
    if (!img_stream_ok(fh)) return img_stream_fail(fh);
    pimg->n_legs = n_legs;
    pimg->length = length / 100.0;
    pimg->E = e / 100.0;
    pimg->H = h / 100.0;
    pimg->V = v / 100.0;
    return IMG_ITEM_ERROR_INFO;
}

// The handle's version for each text format; the binary image's versions are 0 to 8.
constexpr int kVersionPos = -1;
constexpr int kVersionPlt = -2;
constexpr int kVersionCmapStations = -3;
constexpr int kVersionCmapShots = -4;

// Opening helpers (shared with the text readers).
char *getline_alloc_len(FILE *fh, size_t *len);
char *getline_alloc_len(img_stream *fh, size_t *len);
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
int read_v3label_slow(img *pimg, int c);
int read_v8label_slow(img *pimg, int b);
// Makes room for at least `need` bytes, doubling the buffer so that a long label read byte by
// byte costs few reallocations.
bool grow_doubling(img *pimg, size_t need);
// A name read byte by byte into the emptied label could not grow: the label stays empty.
int fail_growth(img *pimg);
int survey_included_slow(img *pimg);
int stn_included_slow(img *pimg);

// Copies a label tail of at most 15 bytes as two overlapping 8-byte blocks; both buffers must
// hold 16 bytes from where they are given (the bytes beyond the tail are overwritten later or
// lie past the terminator).
inline void copy_short_tail(char *to, const unsigned char *from, size_t n) {
    const size_t back = n > 8 ? n - 8 : 0;
    memcpy(to, from, 8);
    memcpy(to + back, from + back, 8);
}

// Takes a short tail of n bytes after the record's byte at the stream's pointer into the label
// at `at`, the buffers' slack known to cover it.
inline void take_short_tail(img *pimg, img_stream *fh, size_t at, size_t n) {
    copy_short_tail(pimg->label_buf + at, fh->ptr + 1, n);
    fh->ptr += 1 + n;
    pimg->label_len = at + n;
    pimg->label_buf[at + n] = '\0';
}

// The version 8 label delta of a record; the usual one (one byte, a tail of up to 15 bytes that
// the buffers hold) is decoded here, the rest by read_v8label_slow.
inline int read_v8label(img *pimg, int common_flag, size_t common_val) {
    (void)common_val;  // every caller passes 0: the unchanged form means delete 0, add 0
    if (common_flag) return 0;
    img_stream *fh = img_io(pimg);
    if (fh->end - fh->ptr >= 17) [[likely]] {
        const unsigned b = *fh->ptr;
        const size_t del = b >> 4, add = b & 0x0f;
        if (b != 0 && del <= pimg->label_len) {
            const size_t at = pimg->label_len - del;
            if (at + 16 < pimg->buf_len) {
                take_short_tail(pimg, fh, at, add);
                return 0;
            }
        }
    }
    int b = img_getc(fh);
    if (b == EOF) return img_stream_fail(fh);
    return read_v8label_slow(pimg, b);
}

// The length-prefixed label of versions 3 to 7, appended to the label; the usual one (a length
// byte, up to 15 bytes that the buffers hold) here, the rest by read_v3label_slow.
inline int read_v3label(img *pimg) {
    img_stream *fh = img_io(pimg);
    if (fh->end - fh->ptr >= 17) [[likely]] {
        const size_t len = *fh->ptr;
        const size_t at = pimg->label_len;
        if (len <= 15 && at + 16 < pimg->buf_len) {
            take_short_tail(pimg, fh, at, len);
            return 0;
        }
    }
    int c = img_getc(fh);
    if (c == EOF) return img_stream_fail(fh);
    return read_v3label_slow(pimg, c);
}

// Whether the label belongs to the filter's survey (legs) or is a station inside it; on 1 the
// label is advanced past the prefix. Without a filter, everything is.
inline int survey_included(img *pimg) { return pimg->survey_len == 0 ? 1 : survey_included_slow(pimg); }
inline int stn_included(img *pimg) { return pimg->survey_len == 0 ? 1 : stn_included_slow(pimg); }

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
int img_read_item_early(img *pimg, img_point *p);
// The formats read as text (version 0 and below), in the C locale; version 0's reader is
// img_read_item_v0.
int img_read_item_ascii_wrapper(img *pimg, img_point *p);
int img_read_item_v0(img *pimg, img_point *p);

// A new handle on stream with an empty 257-byte label buffer, no style, unmeasured dimensions
// and every other field zero, and its stream buffer; null with img_errno set (the stream closed
// through close_func when memory runs out).
img *img_new_handle(FILE *stream, int (*close_func)(FILE *));
// With own_stream (a stream the library opened itself) the stream gets the handle's buffer.
img *img_write_stream_own(FILE *stream, int (*close_func)(FILE *), const char *title, const char *cs,
                          int flags, bool own_stream);

// Writer: the end of the data, written by img_close for a writing handle.
void img_write_end(img *pimg);

#endif
