// Writer of every binary version.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "img_internal.h"

namespace {

constexpr char kExtended[] = " (extended)";
constexpr size_t kExtendedLen = sizeof kExtended - 1;

// Metres to centimetres, nearest, halves away from zero; the low 32 bits are what is stored.
// Adding the double just below one half, with the value's sign, and truncating gives llround's
// result for every value the truncation can hold (one half itself would carry
// 0.49999999999999994 up to 1); values beyond the 64-bit range (and NaN) are left to llround.
constexpr double kTruncLimit = 9.0e18;
inline bool truncates(double cm) { return std::fabs(cm) < kTruncLimit; }
inline int64_t round_cm(double cm) { return static_cast<int64_t>(cm + std::copysign(0.49999999999999994, cm)); }

inline int64_t to_cm(double m) {
    double v = m * 100.0;
    if (!truncates(v)) [[unlikely]] return std::llround(v);
    return round_cm(v);
}

inline void put_cm(double v, FILE *fh) { put32(static_cast<uint32_t>(to_cm(v)), fh); }

// Hands the gathered records to the stream.
void out_flush(img *pimg) {
    img_stream *io = img_io(pimg);
    if (io->held) img_write_bytes(pimg->fh, io->data, io->held);
    io->held = 0;
}

// Bytes of records: gathered for a stream of the library's own, else handed to the caller's
// stream at once, so that it holds every item written.
inline void out_bytes(img *pimg, const void *p, size_t n) {
    img_stream *io = img_io(pimg);
    if (!io->gather) {
        img_write_bytes(pimg->fh, p, n);
        return;
    }
    if (n > io->cap - io->held) {
        out_flush(pimg);
        if (n > io->cap) {
            img_write_bytes(pimg->fh, p, n);
            return;
        }
    }
    memcpy(io->data + io->held, p, n);
    io->held += n;
}

// The n bytes (from sizeof(W) to twice it) as two word copies that may overlap.
template <class W>
inline void copy_two_words(unsigned char *t, const unsigned char *f, size_t n) {
    W a, b;
    memcpy(&a, f, sizeof a);
    memcpy(&b, f + n - sizeof b, sizeof b);
    memcpy(t, &a, sizeof a);
    memcpy(t + n - sizeof b, &b, sizeof b);
}

// Label tails are mostly a few bytes: two overlapping word copies beat a call to memcpy, and
// a loop of byte stores, for them.
inline void copy_tail(void *to, const void *from, size_t n) {
    auto *t = static_cast<unsigned char *>(to);
    const auto *f = static_cast<const unsigned char *>(from);
    if (n > 16) {
        memcpy(t, f, n);
    } else if (n >= 8) {
        copy_two_words<uint64_t>(t, f, n);
    } else if (n >= 4) {
        copy_two_words<uint32_t>(t, f, n);
    } else if (n >= 2) {
        copy_two_words<uint16_t>(t, f, n);
    } else if (n) {
        *t = *f;
    }
}

inline void put_le16(unsigned char *to, uint16_t w) {
    to[0] = static_cast<unsigned char>(w);
    to[1] = static_cast<unsigned char>(w >> 8);
}

inline void put_le32(unsigned char *to, uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(to, &w, 4);
    } else {
        to[0] = static_cast<unsigned char>(w);
        to[1] = static_cast<unsigned char>(w >> 8);
        to[2] = static_cast<unsigned char>(w >> 16);
        to[3] = static_cast<unsigned char>(w >> 24);
    }
}

// A point as three centimetre values at p; returns the end. One test covers the three values
// of a usual point.
inline unsigned char *put_point(unsigned char *p, double x, double y, double z) {
    const double cx = x * 100.0, cy = y * 100.0, cz = z * 100.0;
    if (truncates(cx) && truncates(cy) && truncates(cz)) [[likely]] {
        put_le32(p, static_cast<uint32_t>(round_cm(cx)));
        put_le32(p + 4, static_cast<uint32_t>(round_cm(cy)));
        put_le32(p + 8, static_cast<uint32_t>(round_cm(cz)));
    } else {
        put_le32(p, static_cast<uint32_t>(to_cm(x)));
        put_le32(p + 4, static_cast<uint32_t>(to_cm(y)));
        put_le32(p + 8, static_cast<uint32_t>(to_cm(z)));
    }
    return p + 12;
}

// One record assembled in memory: straight in the handle's buffer for a stream of the
// library's own, else beside it and handed to the caller's stream in one block (byte-wise puts
// each reload and store the stream's buffer pointer, which made them the writer's bottleneck).
class Record {
public:
    explicit Record(img *pimg) : pimg_(pimg) {
        img_stream *io = img_io(pimg);
        if (io->gather) {
            // Room for a whole record of a usual size, so that it is made in one piece.
            if (io->cap - io->held < sizeof own_) out_flush(pimg);
            b_ = io->data + io->held;
            cap_ = io->cap - io->held;
        }
    }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
    ~Record() {
        if (b_ != own_) {
            img_io(pimg_)->held += n_;
        } else if (n_) {
            img_write_bytes(pimg_->fh, own_, n_);
        }
    }

    void byte(int c) {
        if (n_ == cap_) spill();
        b_[n_++] = static_cast<unsigned char>(c);
    }
    void u16(uint16_t w) {
        byte(w & 0xff);
        byte(w >> 8);
    }
    void u32(uint32_t w) {
        if (n_ + 4 > cap_) spill();
        put_le32(b_ + n_, w);
        n_ += 4;
    }
    void cm(double v) { u32(static_cast<uint32_t>(to_cm(v))); }
    // A point: three centimetre values with one test for room. Each goes straight to its place:
    // storing them side by side first and copying the 12 bytes stalls on the wider load.
    void coord(double x, double y, double z) {
        put_point(room(12), x, y, z);
        n_ += 12;
    }
    // Room for k bytes (at most 128) made at the returned place, then used(k): a byte stored
    // through the pointer could be any member, as far as the compiler knows, so bytes stored
    // one call at a time reload the record after each.
    unsigned char *room(size_t k) {
        if (n_ + k > cap_) spill();
        return b_ + n_;
    }
    void used(size_t k) { n_ += k; }
    void text(const char *s, size_t len) {
        if (n_ + len > cap_) spill();
        if (len <= cap_) {
            copy_tail(b_ + n_, s, len);
            n_ += len;
        } else {
            out_bytes(pimg_, s, len);
        }
    }
    // Out of room: hands over what is made so far and starts again with all the room there is.
    void spill() {
        if (b_ != own_) {
            img_stream *io = img_io(pimg_);
            io->held += n_;
            out_flush(pimg_);
            b_ = io->data;
            cap_ = io->cap;
        } else if (n_) {
            img_write_bytes(pimg_->fh, own_, n_);
        }
        n_ = 0;
    }

private:
    img *pimg_;
    unsigned char own_[128];
    unsigned char *b_ = own_;
    size_t cap_ = sizeof own_;
    size_t n_ = 0;
};

void write_coord(Record &rec, double x, double y, double z) { rec.coord(x, y, z); }

void write_coord(FILE *fh, double x, double y, double z) {
    put_cm(x, fh);
    put_cm(y, fh);
    put_cm(z, fh);
}

template <class W>
inline W load_word(const char *p) {
    W w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Where the words at a and b, which differ, first differ (little-endian).
template <class W>
inline size_t first_difference(const char *a, const char *b) {
    const W d = load_word<W>(a) ^ load_word<W>(b);
    if constexpr (sizeof(W) == 8) {
        return static_cast<size_t>(__builtin_ctzll(d)) >> 3;
    } else {
        return static_cast<size_t>(__builtin_ctz(d)) >> 3;
    }
}

// Labels of one survey share long prefixes, so they are compared a word at a time; the last
// word ends at the shorter label's end and overlaps bytes already known equal, so that no byte
// loop follows.
inline size_t common_prefix(const char *a, size_t alen, const char *b, size_t blen) {
    const size_t lim = alen < blen ? alen : blen;
    if constexpr (std::endian::native == std::endian::little) {
        if (lim >= 8) {
            size_t n = 0;
            for (; n + 8 <= lim; n += 8) {
                if (load_word<uint64_t>(a + n) != load_word<uint64_t>(b + n)) return n + first_difference<uint64_t>(a + n, b + n);
            }
            const size_t last = lim - 8;
            if (n == lim || load_word<uint64_t>(a + last) == load_word<uint64_t>(b + last)) return lim;
            return last + first_difference<uint64_t>(a + last, b + last);
        }
        if (lim >= 4) {
            if (load_word<uint32_t>(a) != load_word<uint32_t>(b)) return first_difference<uint32_t>(a, b);
            const size_t last = lim - 4;
            if (load_word<uint32_t>(a + last) == load_word<uint32_t>(b + last)) return lim;
            return last + first_difference<uint32_t>(a + last, b + last);
        }
    }
    size_t n = 0;
    while (n < lim && a[n] == b[n]) ++n;
    return n;
}

// Makes room for a label of len bytes before anything of its item is written. When the buffer
// cannot grow, the item is dropped whole and the handle marked so that img_close fails.
bool reserve_label(img *pimg, size_t len) {
    if (len + 1 <= pimg->buf_len) return true;
    if (check_label_space(pimg, len + 1)) return true;
    pimg->pending = 1;
    return false;
}

// Stores s as the label last written; the first n bytes are already there and room was reserved.
inline void store_label(img *pimg, size_t n, const char *s, size_t len) {
    copy_tail(pimg->label_buf + n, s + n, len - n);
    pimg->label_buf[len] = '\0';
    pimg->label_len = len;
}

// A count of a version 8 label difference: one byte, or 0xff and four bytes. Returns the length.
inline size_t put_v8count(unsigned char *p, size_t v) {
    if (v <= 254) {
        p[0] = static_cast<unsigned char>(v);
        return 1;
    }
    p[0] = 0xff;
    put_le32(p + 1, static_cast<uint32_t>(v));
    return 5;
}

// A version 8 record byte and the label difference from the label last written (del bytes
// dropped, add bytes to follow), at most 11 bytes at p; returns the end. The record byte alone,
// with common_flag added, says "unchanged" when del and add both equal common_val.
inline unsigned char *put_v8head(unsigned char *p, int opt, int common_flag, size_t common_val, size_t del,
                                 size_t add) {
    if (del == common_val && add == common_val) {
        *p++ = static_cast<unsigned char>(opt | common_flag);
        return p;
    }
    *p++ = static_cast<unsigned char>(opt);
    if (del <= 15 && add <= 15 && (del | add) != 0) {
        *p++ = static_cast<unsigned char>(del << 4 | add);
        return p;
    }
    *p++ = 0;
    p += put_v8count(p, del);
    return p + put_v8count(p, add);
}

// A version 3 to 7 prefix operation, record byte and length-prefixed tail.
void write_v3label(img *pimg, Record &rec, int opt, const char *s, size_t len) {
    const char *prev = pimg->label_buf;
    size_t plen = pimg->label_len;
    size_t n = common_prefix(prev, plen, s, len);
    size_t k = 0;
    if (n == 0) {
        if (plen) rec.byte(0);
    } else if (plen - n <= 16) {
        size_t del = plen - n;
        if (del) rec.byte(static_cast<int>(15 + del));
        k = n;
    } else {
        size_t dot = n;
        while (dot > 0 && prev[dot - 1] != '.') --dot;
        if (dot == 0) {
            rec.byte(0);
        } else {
            // The reader trims back to the m-th full stop found searching down from plen - 18.
            size_t m = 1;
            for (size_t i = dot; i < plen - 17; ++i) m += prev[i] == '.';
            if (m <= 14) {
                rec.byte(static_cast<int>(m));
                k = dot;
            } else {
                rec.byte(0);
            }
        }
    }
    rec.byte(opt);
    size_t tail = len - k;
    if (tail <= 253) {
        rec.byte(static_cast<int>(tail));
    } else if (tail <= 65788) {
        rec.byte(0xfe);
        rec.u16(static_cast<uint16_t>(tail - 254));
    } else {
        rec.byte(0xff);
        rec.u32(static_cast<uint32_t>(tail));
    }
    rec.text(s + k, tail);
    store_label(pimg, k, s, len);
}

// Days since 1900-01-01, the division truncating toward zero.
inline uint16_t day_number(time_t t) { return static_cast<uint16_t>(t / 86400 + 25567); }

inline bool dates_changed(const img *pimg) {
    return pimg->date1 != pimg->olddate1 || pimg->date2 != pimg->olddate2;
}

// The day-number forms shared by versions 7 and 8, which differ only in their record bytes:
// one day, a first day with a span of 1 to 256 days, or two day numbers. At most 5 bytes at p;
// returns the end.
unsigned char *put_day_dates(const img *pimg, unsigned char *p, int one_day, int short_range, int two_days) {
    if (pimg->date1 == pimg->date2) {
        p[0] = static_cast<unsigned char>(one_day);
        put_le16(p + 1, day_number(pimg->date1));
        return p + 3;
    }
    // Dates far outside the day-number range must not overflow the subtraction; such a
    // difference is no short range.
    time_t span;
    int32_t diff = __builtin_sub_overflow(pimg->date2, pimg->date1, &span) ? 0 : static_cast<int32_t>(span / 86400);
    if (diff >= 1 && diff <= 256) {
        p[0] = static_cast<unsigned char>(short_range);
        put_le16(p + 1, day_number(pimg->date1));
        p[3] = static_cast<unsigned char>(diff - 1);
        return p + 4;
    }
    p[0] = static_cast<unsigned char>(two_days);
    put_le16(p + 1, day_number(pimg->date1));
    put_le16(p + 3, day_number(pimg->date2));
    return p + 5;
}

// A version 8 date record when the dates changed, at most 5 bytes at p; returns the end.
inline unsigned char *put_dates_v8(img *pimg, unsigned char *p) {
    if (!dates_changed(pimg)) [[likely]] return p;
    if (pimg->date1 == 0 && pimg->date2 == 0) {
        *p++ = 0x10;
    } else {
        p = put_day_dates(pimg, p, 0x11, 0x12, 0x13);
    }
    pimg->olddate1 = pimg->date1;
    pimg->olddate2 = pimg->date2;
    return p;
}

// The date record of versions 4 to 7 when the dates changed, at most 9 bytes at p; returns the end.
unsigned char *put_dates_v4to7(img *pimg, unsigned char *p) {
    if (!dates_changed(pimg)) return p;
    if (pimg->version < 7) {
        const bool one = pimg->date1 == pimg->date2;
        *p++ = one ? 0x20 : 0x21;
        put_le32(p, static_cast<uint32_t>(pimg->date1));
        p += 4;
        if (!one) {
            put_le32(p, static_cast<uint32_t>(pimg->date2));
            p += 4;
        }
    } else if (pimg->date1 == 0 && pimg->date2 == 0) {
        *p++ = 0x24;
    } else {
        p = put_day_dates(pimg, p, 0x20, 0x21, 0x23);
    }
    pimg->olddate1 = pimg->date1;
    pimg->olddate2 = pimg->date2;
    return p;
}

void img_write_item_date(img *pimg, Record &rec) {
    unsigned char *p = rec.room(9);
    rec.used(static_cast<size_t>(put_dates_v4to7(pimg, p) - p));
}

// Cross-section dimensions, shared by version 8 and versions 5 to 7; the label record sits
// between the record byte and the dimensions, so the form is chosen first.
struct Dims {
    int64_t v[4];
    bool wide;
};

Dims xsect_dims(const img *pimg) {
    const double m[4] = {pimg->l, pimg->r, pimg->u, pimg->d};
    Dims d{{}, false};
    int64_t largest = -1;
    for (int i = 0; i < 4; ++i) {
        // A negative dimension is one not measured, even if it would round to 0 cm.
        int64_t x = m[i] < 0 ? -1 : to_cm(m[i]);
        if (x < 0) x = -1;
        d.v[i] = x;
        if (x > largest) largest = x;
    }
    d.wide = largest > 32767;
    return d;
}

// The dimensions, at most 16 bytes at p; returns the end.
unsigned char *put_dims(unsigned char *p, const Dims &d) {
    for (int64_t x : d.v) {
        if (d.wide) {
            put_le32(p, static_cast<uint32_t>(x));
            p += 4;
        } else {
            put_le16(p, static_cast<uint16_t>(x));
            p += 2;
        }
    }
    return p;
}

void write_dims(Record &rec, const Dims &d) {
    unsigned char *p = rec.room(16);
    rec.used(static_cast<size_t>(put_dims(p, d) - p));
}

// Where a record of at most `need` bytes is made in one piece: straight in the handle's buffer
// for a stream of the library's own (handed to the stream first when short of room), else in
// `local` (local_size bytes), to go to the caller's stream in one block; null when it fits
// neither and goes out in pieces.
inline unsigned char *record_place(img *pimg, size_t need, unsigned char *local, size_t local_size) {
    img_stream *io = img_io(pimg);
    if (io->gather) {
        if (io->cap - io->held >= need) [[likely]]
            return io->data + io->held;
        out_flush(pimg);
        return need <= io->cap ? io->data : nullptr;
    }
    return need <= local_size ? local : nullptr;
}

// Hands over the record made at `at`, from record_place, up to `end`.
inline void record_made(img *pimg, unsigned char *at, unsigned char *end) {
    img_stream *io = img_io(pimg);
    const size_t n = static_cast<size_t>(end - at);
    if (io->gather) {
        io->held += n;
    } else {
        img_write_bytes(pimg->fh, at, n);
    }
}

// The most bytes of a version 8 record beside its label's new bytes: dates 5, style 1, record
// byte and counts 11, and a point (12) or dimensions (16).
constexpr size_t kV8Fixed = 33;
// Records whose label brings at most this many new bytes reach a caller's stream in one block.
constexpr size_t kV8LocalTail = 95;

// The start of a version 8 leg, station or cross-section, at p (kV8Fixed bytes of room hold
// it and its end): what precedes the record byte (dates, a style), the record byte and the
// counts of the label difference; the label's new bytes follow. Returns the end; d gets a
// cross-section's dimensions. Each code gets its own copy, with no tests of the code on its way.
template <int kCode>
inline unsigned char *put_v8_start(img *pimg, unsigned char *p, int flags, size_t del, size_t add, Dims &d) {
    if constexpr (kCode == IMG_ITEM_LINE) {
        p = put_dates_v8(pimg, p);
        // oldstyle follows the style a reader holds, which only a written byte changes: a
        // 0x00 taken for a change under style 0 would end the data.
        if (pimg->style != pimg->oldstyle && pimg->style >= 0 && pimg->style <= 4) {
            *p++ = static_cast<unsigned char>(pimg->style);
            pimg->oldstyle = pimg->style;
        }
        return put_v8head(p, 0x40 | flags, 0x20, 0, del, add);
    } else if constexpr (kCode == IMG_ITEM_LABEL) {
        return put_v8head(p, 0x80 | flags, 0, SIZE_MAX, del, add);
    } else {
        p = put_dates_v8(pimg, p);
        d = xsect_dims(pimg);
        return put_v8head(p, (d.wide ? 0x32 : 0x30) | (flags & IMG_XSECT_FLAG_LAST), 0, SIZE_MAX, del, add);
    }
}

// What follows the label's new bytes: the point, or a cross-section's dimensions.
template <int kCode>
inline unsigned char *put_v8_end(unsigned char *p, const Dims &d, double x, double y, double z) {
    if constexpr (kCode == IMG_ITEM_XSECT) {
        return put_dims(p, d);
    } else {
        return put_point(p, x, y, z);
    }
}

// Any version 8 leg, station or cross-section: a label buffer that must grow first, a
// handle's buffer short of room, a caller's stream, new label bytes too many for one piece.
template <int kCode>
[[gnu::noinline]] void write_v8_labelled_slow(img *pimg, int flags, const char *s, size_t len, double x, double y,
                                              double z) {
    if (!reserve_label(pimg, len)) return;
    const size_t n = common_prefix(pimg->label_buf, pimg->label_len, s, len);
    const size_t add = len - n;
    unsigned char local[kV8Fixed + kV8LocalTail];
    unsigned char *at = record_place(pimg, kV8Fixed + add, local, sizeof local);
    Dims d;
    unsigned char *p = put_v8_start<kCode>(pimg, at ? at : local, flags, pimg->label_len - n, add, d);
    if (at) {
        copy_tail(p, s + n, add);
        record_made(pimg, at, put_v8_end<kCode>(p + add, d, x, y, z));
    } else {
        // New bytes too many for one piece go from the caller's string between the start and
        // the end.
        out_bytes(pimg, local, static_cast<size_t>(p - local));
        out_bytes(pimg, s + n, add);
        out_bytes(pimg, local, static_cast<size_t>(put_v8_end<kCode>(local, d, x, y, z) - local));
    }
    store_label(pimg, n, s, len);
}

// A version 8 leg, station or cross-section. The usual one, with a label the label buffer holds
// and room for the whole record in the handle's buffer, is made there through one pointer after
// one test: a record object whose place and length live in memory would load and store them
// again for every value, and the rare cases apart leave this path few registers to save.
template <int kCode>
inline void write_v8_labelled(img *pimg, int flags, const char *s, size_t len, double x, double y, double z) {
    img_stream *io = img_io(pimg);
    if (len < pimg->buf_len && io->gather && io->cap - io->held >= kV8Fixed + len) [[likely]] {
        const size_t n = common_prefix(pimg->label_buf, pimg->label_len, s, len);
        const size_t add = len - n;
        unsigned char *at = io->data + io->held;
        [[maybe_unused]] Dims d;
        unsigned char *p = put_v8_start<kCode>(pimg, at, flags, pimg->label_len - n, add, d);
        copy_tail(p, s + n, add);
        p = put_v8_end<kCode>(p + add, d, x, y, z);
        io->held += static_cast<size_t>(p - at);
        store_label(pimg, n, s, len);
        return;
    }
    write_v8_labelled_slow<kCode>(pimg, flags, s, len, x, y, z);
}

void img_write_item_new(img *pimg, int code, int flags, const char *s, size_t len,
                        double x, double y, double z) {
    switch (code) {
        case IMG_ITEM_MOVE: {
            unsigned char local[13];
            unsigned char *at = record_place(pimg, sizeof local, local, sizeof local);
            at[0] = 0x0f;
            record_made(pimg, at, put_point(at + 1, x, y, z));
            break;
        }
        case IMG_ITEM_LINE:
            write_v8_labelled<IMG_ITEM_LINE>(pimg, flags, s, len, x, y, z);
            break;
        case IMG_ITEM_LABEL:
            write_v8_labelled<IMG_ITEM_LABEL>(pimg, flags, s, len, x, y, z);
            break;
        case IMG_ITEM_XSECT:
            write_v8_labelled<IMG_ITEM_XSECT>(pimg, flags, s, len, 0, 0, 0);
            break;
        default:
            break;
    }
}

// Kept out of img_write_item, so that its version 8 path saves no more registers than it uses.
[[gnu::noinline]] void img_write_item_v3to7(img *pimg, int code, int flags, const char *s, size_t len,
                          double x, double y, double z) {
    Record rec(pimg);
    switch (code) {
        case IMG_ITEM_MOVE:
            rec.byte(0x0f);
            write_coord(rec, x, y, z);
            break;
        case IMG_ITEM_LINE:
            if (!reserve_label(pimg, len)) return;
            if (pimg->version >= 4) img_write_item_date(pimg, rec);
            write_v3label(pimg, rec, 0x80 | flags, s, len);
            write_coord(rec, x, y, z);
            break;
        case IMG_ITEM_LABEL:
            if (!reserve_label(pimg, len)) return;
            write_v3label(pimg, rec, 0x40 | flags, s, len);
            write_coord(rec, x, y, z);
            break;
        case IMG_ITEM_XSECT: {
            if (pimg->version < 5) return;
            if (!reserve_label(pimg, len)) return;
            img_write_item_date(pimg, rec);
            Dims d = xsect_dims(pimg);
            write_v3label(pimg, rec, (d.wide ? 0x32 : 0x30) | (flags & IMG_XSECT_FLAG_LAST), s, len);
            write_dims(rec, d);
            break;
        }
        default:
            break;
    }
}

// Versions 1 and 2 keep no label state. An empty label is not written at all: their readers
// take an empty label line as no label and would then misread what follows.
[[gnu::noinline]] void img_write_item_ancient(img *pimg, int code, int flags, const char *s, size_t len,
                            double x, double y, double z) {
    out_flush(pimg);
    FILE *fh = pimg->fh;
    bool v1 = pimg->version == 1;
    switch (code) {
        case IMG_ITEM_MOVE:
            if (v1) put32(4, fh); else img_putc(0x04, fh);
            write_coord(fh, x, y, z);
            break;
        case IMG_ITEM_LINE:
            if (v1) put32(5, fh); else img_putc(0x80 | (flags & 0x3f), fh);
            write_coord(fh, x, y, z);
            break;
        case IMG_ITEM_LABEL:
            if (len == 0) break;
            if (v1) {
                put32(4, fh);
                write_coord(fh, x, y, z);
                put32(2, fh);
                // The reader drops one leading backslash of this label line. A label of 255
                // bytes has no room for the escape in the reader's buffer and goes unescaped.
                if (*s == '\\' && len < 255) img_putc('\\', fh);
                if (fwrite(s, 1, len, fh) == len) img_putc('\n', fh);
            } else if (len > 255 || memchr(s, '\n', len)) {
                img_putc(0x07, fh);
                img_putc(flags & 0xff, fh);
                put32(static_cast<uint32_t>(len), fh);
                fwrite(s, 1, len, fh);
                write_coord(fh, x, y, z);
            } else {
                img_putc(0x40 | (flags & 0x3f), fh);
                if (fwrite(s, 1, len, fh) == len) img_putc('\n', fh);
                write_coord(fh, x, y, z);
            }
            break;
        default:
            break;
    }
}

// The date line of the header, with its newline.
void write_datestamp(img *pimg) {
    FILE *fh = pimg->fh;
    time_t now = time(nullptr);
    char buf[256];
    size_t n = 0;
    bool known = now != static_cast<time_t>(-1);
    if (known && pimg->version == 8) {
        n = static_cast<size_t>(snprintf(buf, sizeof buf, "@%lld", static_cast<long long>(now)));
    } else if (known) {
        // The zone setting may be switched for a moment by a date conversion on another thread.
        std::lock_guard<std::mutex> lock(img_time_zone_mutex());
        tzset();
        struct tm tm;
        if (localtime_r(&now, &tm)) {
            n = strftime(buf, sizeof buf, "%a,%Y.%m.%d %H:%M:%S %Z", &tm);
        } else {
            known = false;
        }
    }
    if (!known) {
        buf[0] = '?';
        n = 1;
    }
    if (fwrite(buf, 1, n, fh) == n) img_putc('\n', fh);
}

}  // namespace

img *img_open_write_cs(const char *fnm, const char *title, const char *cs, int flags) {
    return img_write_stream_own(fopen(fnm, "wb"), fclose, title, cs, flags, true);
}

img *img_write_stream(FILE *stream, int (*close_func)(FILE *), const char *title, const char *cs, int flags) {
    return img_write_stream_own(stream, close_func, title, cs, flags, false);
}

img *img_write_stream_own(FILE *stream, int (*close_func)(FILE *), const char *title, const char *cs, int flags,
                          bool own_stream) {
    img *pimg = img_new_handle(stream, close_func);
    if (!pimg) return nullptr;
    // Items are a few bytes each: for a stream the library opened itself they gather in the
    // handle's buffer and reach the stream in blocks of its size, which also saves system calls.
    img_io(pimg)->gather = own_stream;

    fputs("Zolmet 3D Image File\n", stream);
    unsigned int v = img_output_version;
    pimg->version = v <= 1 ? 1 : v >= 8 ? 8 : static_cast<int>(v);
    if (pimg->version == 1) {
        fputs("Bv0.01\n", stream);
    } else {
        fprintf(stream, "v%d\n", pimg->version);
    }
    if (!title) title = "";
    size_t tlen = strlen(title);
    fwrite(title, 1, tlen, stream);
    // A reader takes the mark only from a line longer than the mark, so a title that is just
    // " (extended)" still needs one.
    if (pimg->version < 8 && (flags & IMG_FLAG_EXTENDED_ELEVATION) &&
        !(tlen > kExtendedLen && memcmp(title + tlen - kExtendedLen, kExtended, kExtendedLen) == 0)) {
        fwrite(kExtended, 1, kExtendedLen, stream);
    }
    if (pimg->version == 8 && cs && *cs) {
        img_putc(0, stream);
        fputs(cs, stream);
    }
    img_putc('\n', stream);
    write_datestamp(pimg);
    if (pimg->version == 8) img_putc(flags & 0xfe, stream);

    // The writing state is the new handle's: fRead 0, no label, no dates, no style.
    img_errno = IMG_NONE;
    return pimg;
}

void img_write_item(img *pimg, int code, int flags, const char *s, double x, double y, double z) {
    if (!pimg) return;
    if (!s) s = "";
    size_t len = strlen(s);
    if (pimg->version >= 8) {
        img_write_item_new(pimg, code, flags, s, len, x, y, z);
    } else if (pimg->version >= 3) {
        img_write_item_v3to7(pimg, code, flags, s, len, x, y, z);
    } else {
        img_write_item_ancient(pimg, code, flags, s, len, x, y, z);
    }
}

// Versions 1 and 2 have no error-information record, so nothing is written for them.
void img_write_errors(img *pimg, int n_legs, double length, double E, double H, double V) {
    if (!pimg || pimg->version < 3) return;
    Record rec(pimg);
    rec.byte(pimg->version == 8 ? 0x1f : 0x22);
    rec.u32(static_cast<uint32_t>(n_legs));
    rec.cm(length);
    rec.cm(E);
    rec.cm(H);
    rec.cm(V);
}

// A reader ends only on a zero byte met with an empty label (versions 3 to 7) or with style 0
// (version 8); a first zero byte brings it there when it is not.
void img_write_end(img *pimg) {
    FILE *fh = pimg->fh;
    if (!fh) return;
    out_flush(pimg);
    switch (pimg->version) {
        case 1:
            put32(0xffffffffu, fh);
            break;
        case 2:
            img_putc(0, fh);
            break;
        case 8:
            if (pimg->oldstyle != 0) img_putc(0, fh);
            img_putc(0, fh);
            break;
        default:
            if (pimg->label_len != 0) img_putc(0, fh);
            img_putc(0, fh);
            break;
    }
    // A stream without a close function stays the caller's; bytes still in its buffer would
    // fail only after img_close had reported success.
    fflush(fh);
}
