// The label buffer, the two binary label encodings and the survey filter.
#include <cstdlib>
#include <cstring>

#include "img_internal.h"

namespace {

// Labels longer than this grow the buffer in steps as their bytes arrive, so a forged length
// in a small file cannot make us allocate far more than the file holds.
constexpr size_t kLabelDirectGrowth = 65536;

// Counts of 2^31 or more cannot be honoured.
constexpr uint32_t kMaxLabelCount = 0x7fffffffu;

// Reads n label bytes into label_buf at offset at (at most label_len), making them the label's
// tail. When the buffer cannot grow, the label is left whole, with its terminator.
int read_label_bytes(img *pimg, size_t at, size_t n) {
    img_stream *fh = img_io(pimg);
    const size_t end = at + n;
    if (end < pimg->buf_len) {
        // The usual case: a few bytes that fit the buffer as it is.
        if (img_read_bytes(fh, pimg->label_buf + at, n) != n) return img_stream_fail(fh);
    } else if (end <= kLabelDirectGrowth) {
        if (!check_label_space(pimg, end + 1)) {
            img_errno = IMG_OUTOFMEMORY;
            return IMG_ITEM_BAD;
        }
        if (img_read_bytes(fh, pimg->label_buf + at, n) != n) return img_stream_fail(fh);
    } else {
        // The buffer grows in steps as the bytes arrive, so a growth can fail after some have
        // been stored. They go after the old label, which stays whole until all have arrived:
        // in place when nothing is deleted (only the terminator is overwritten, and put back
        // on failure), else behind the terminator, moved down at the end.
        const size_t old_len = pimg->label_len;
        const size_t stage = at == old_len ? at : old_len + 1;
        size_t done = 0;
        while (done < n) {
            size_t pos = stage + done;
            size_t room = pimg->buf_len > pos + 1 ? pimg->buf_len - 1 - pos : 0;
            size_t want = n - done;
            if (room == 0) {
                size_t step = want;
                if (pos + want > kLabelDirectGrowth) {
                    size_t cap = pimg->buf_len > kLabelDirectGrowth ? pimg->buf_len : kLabelDirectGrowth;
                    if (step > cap) step = cap;
                }
                if (!check_label_space(pimg, pos + step + 1)) {
                    pimg->label_buf[old_len] = '\0';
                    img_errno = IMG_OUTOFMEMORY;
                    return IMG_ITEM_BAD;
                }
                continue;
            }
            size_t chunk = room < want ? room : want;
            size_t got = img_read_bytes(fh, pimg->label_buf + pos, chunk);
            done += got;
            if (got < chunk) return img_stream_fail(fh);
        }
        if (stage != at) memmove(pimg->label_buf + at, pimg->label_buf + stage, n);
    }
    pimg->label_len = end;
    pimg->label_buf[end] = '\0';
    return 0;
}

// One count of the escaped form: a byte 0x00..0xFE, or 0xFF and a 32-bit value.
int read_v8count(img_stream *fh, size_t *count) {
    int c = img_getc(fh);
    if (c == EOF) return img_stream_fail(fh);
    if (c != 0xff) {
        *count = static_cast<size_t>(c);
        return 0;
    }
    uint32_t v = static_cast<uint32_t>(get32(fh));
    if (img_ferror(fh)) {
        img_errno = IMG_READERROR;
        return IMG_ITEM_BAD;
    }
    if (img_feof(fh) || v > kMaxLabelCount) {
        img_errno = IMG_BADFORMAT;
        return IMG_ITEM_BAD;
    }
    *count = v;
    return 0;
}

}  // namespace

int check_label_space(img *pimg, size_t len) {
    if (len <= pimg->buf_len) return 1;
    // Keep label at the same offset of the moved buffer (a writing handle has none).
    bool inside =
        pimg->label && pimg->label >= pimg->label_buf && pimg->label < pimg->label_buf + pimg->buf_len;
    size_t offset = inside ? static_cast<size_t>(pimg->label - pimg->label_buf) : 0;
    char *buf = static_cast<char *>(realloc(pimg->label_buf, len));
    if (!buf) return 0;
    if (inside) pimg->label = buf + offset;
    pimg->label_buf = buf;
    pimg->buf_len = len;
    return 1;
}

void adopt_label_buffer(img *pimg, char *buf, size_t size) {
    bool inside =
        pimg->label && pimg->label >= pimg->label_buf && pimg->label < pimg->label_buf + pimg->buf_len;
    size_t offset = inside ? static_cast<size_t>(pimg->label - pimg->label_buf) : 0;
    free(pimg->label_buf);
    pimg->label_buf = buf;
    pimg->buf_len = size;
    if (inside) pimg->label = buf + offset;
}

int read_v3label_slow(img *pimg, int c) {
    img_stream *fh = img_io(pimg);
    size_t len;
    if (c == 0xfe) {
        uint16_t e = getu16(fh);
        if (img_feof(fh) || img_ferror(fh)) return img_stream_fail(fh);
        len = 254 + static_cast<size_t>(e);
    } else if (c == 0xff) {
        int32_t n = get32(fh);
        if (img_ferror(fh)) {
            img_errno = IMG_READERROR;
            return IMG_ITEM_BAD;
        }
        if (n <= 65788 || img_feof(fh)) {
            img_errno = IMG_BADFORMAT;
            return IMG_ITEM_BAD;
        }
        len = static_cast<size_t>(n);
    } else {
        len = static_cast<size_t>(c);
    }
    return read_label_bytes(pimg, pimg->label_len, len);
}

int read_v8label_slow(img *pimg, int b) {
    img_stream *fh = img_io(pimg);
    size_t del, add;
    if (b != 0) {
        del = static_cast<size_t>(b) >> 4;
        add = static_cast<size_t>(b) & 0x0f;
    } else {
        if (read_v8count(fh, &del) < 0) return IMG_ITEM_BAD;
        if (read_v8count(fh, &add) < 0) return IMG_ITEM_BAD;
    }
    if (del > pimg->label_len) {
        img_errno = IMG_BADFORMAT;
        return IMG_ITEM_BAD;
    }
    return read_label_bytes(pimg, pimg->label_len - del, add);
}

int survey_included_slow(img *pimg) {
    if (strncmp(pimg->label_buf, pimg->survey, pimg->survey_len) != 0) return 0;
    char next = pimg->label_buf[pimg->survey_len];
    if (next != '.' && next != '\0') return 0;
    pimg->label += pimg->survey_len + (next == '.' ? 1 : 0);
    return 1;
}

int stn_included_slow(img *pimg) {
    if (strncmp(pimg->label_buf, pimg->survey, pimg->survey_len + 1) != 0) return 0;
    pimg->label += pimg->survey_len + 1;
    return 1;
}

int buf_included(const img *pimg, const char *buf, size_t len) {
    return pimg->survey_len != 0 && len == pimg->survey_len && memcmp(buf, pimg->survey, len) == 0;
}

bool grow_doubling(img *pimg, size_t need) {
    if (need <= pimg->buf_len) return true;
    size_t len = pimg->buf_len;
    while (len < need) len *= 2;
    return check_label_space(pimg, len) != 0;
}

int fail_growth(img *pimg) {
    pimg->label_buf[0] = '\0';
    pimg->label_len = 0;
    return img_fail(IMG_OUTOFMEMORY);
}
