// Readers of the early forms: the binary versions 1 and 2, and the text image of version 0.
#include <climits>
#include <cstring>

#include "img_internal.h"

namespace {

// Version 1 looks one opcode ahead after a move. The end opcode 0 read there must not look
// like "nothing read ahead" (0), so it is held as this value, which no int32 opcode has.
constexpr int64_t kLookaheadEnd = int64_t{1} << 32;

// A label line into label_buf, with the newline cut off; `backslash` skips one leading "\".
// Returns 1 for a label, 0 for a line holding only the newline, IMG_ITEM_BAD on failure.
int read_label_line(img *pimg, bool backslash) {
    img_stream *fh = img_io(pimg);
    int room = pimg->buf_len > INT_MAX ? INT_MAX : static_cast<int>(pimg->buf_len);
    if (!img_gets(fh, pimg->label_buf, room)) return img_stream_fail(fh);
    pimg->label = pimg->label_buf;
    if (backslash && *pimg->label == '\\') ++pimg->label;
    size_t n = strlen(pimg->label);
    // Empty, longer than the buffer, or cut by the end of the stream.
    if (n == 0 || pimg->label[n - 1] != '\n') return img_fail(IMG_BADFORMAT);
    if (n == 1) return 0;
    pimg->label[n - 1] = '\0';
    pimg->label_len = strlen(pimg->label_buf);
    return 1;
}

// Reads a counted label of n bytes into label_buf. A long label's buffer grows as its bytes
// arrive, so a forged length in a short file cannot make us allocate far more than it holds;
// the buffer ends at exactly n + 1 bytes.
int read_counted_label(img *pimg, size_t n) {
    constexpr size_t kDirectGrowth = 65536;
    size_t done = 0;
    while (done < n) {
        size_t room = pimg->buf_len - 1;
        if (room <= done) {
            size_t want = pimg->buf_len * 2 > kDirectGrowth ? pimg->buf_len * 2 : kDirectGrowth;
            if (want > n + 1) want = n + 1;
            if (!check_label_space(pimg, want)) return img_fail(IMG_OUTOFMEMORY);
            continue;
        }
        size_t chunk = (room < n ? room : n) - done;
        size_t got = img_read_bytes(img_io(pimg), pimg->label_buf + done, chunk);
        done += got;
        if (got < chunk) return img_stream_fail(img_io(pimg));
    }
    pimg->label_buf[n] = '\0';
    pimg->label_len = n;
    pimg->label = pimg->label_buf;
    return 0;
}

}  // namespace

int img_read_item_early(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    while (true) {
        pimg->label = pimg->label_buf;
        pimg->label_buf[0] = '\0';
        pimg->label_len = 0;
        pimg->flags = 0;

        int64_t opcode;
        if (pimg->version == 1) {
            if (pimg->opt_lookahead != 0) {
                opcode = pimg->opt_lookahead == kLookaheadEnd ? 0 : pimg->opt_lookahead;
                pimg->opt_lookahead = 0;
            } else {
                opcode = get32(fh);
            }
        } else {
            opcode = img_getc(fh);
        }
        if (!img_stream_ok(fh)) return img_stream_fail(fh);

        switch (opcode) {
            case -1:
            case 0:
                return IMG_ITEM_STOP;
            case 1:
                if (!skip_coord(fh)) return IMG_ITEM_BAD;
                continue;
            case 2:
            case 3: {
                int r = read_label_line(pimg, true);
                if (r < 0) return r;
                if (r == 0) continue;
                pimg->flags = 0x02;
                if (opcode == 2) {
                    // A label at the current point is delivered whatever the filter.
                    *p = pimg->pt;
                    return IMG_ITEM_LABEL;
                }
                break;
            }
            case 4:
                if (!read_coord(fh, &pimg->pt)) return IMG_ITEM_BAD;
                *p = pimg->pt;
                if (pimg->version == 1) {
                    int32_t next = get32(fh);
                    if (!img_stream_ok(fh)) return img_stream_fail(fh);
                    pimg->opt_lookahead = next == 0 ? kLookaheadEnd : next;
                    // The label that follows stands at the move's point in its place.
                    if (next == 2) continue;
                }
                return IMG_ITEM_MOVE;
            case 5:
                if (!read_coord(fh, &pimg->pt)) return IMG_ITEM_BAD;
                *p = pimg->pt;
                return IMG_ITEM_LINE;
            case 6:
            case 7: {
                int flags = 0x02;
                if (opcode == 7) {
                    flags = img_getc(fh);
                    if (flags == EOF) return img_stream_fail(fh);
                }
                int32_t n = get32(fh);
                if (!img_stream_ok(fh)) return img_stream_fail(fh);
                if (n == 0) continue;
                if (n < 0) return img_fail(IMG_BADFORMAT);
                if (read_counted_label(pimg, static_cast<size_t>(n)) < 0) return IMG_ITEM_BAD;
                pimg->flags = flags;
                break;
            }
            default:
                if ((opcode & 0xc0) == 0x40) {
                    int r = read_label_line(pimg, false);
                    if (r < 0) return r;
                    if (r == 0) continue;
                    pimg->flags = static_cast<int>(opcode & 0x3f);
                    break;
                }
                if ((opcode & 0xc0) == 0x80) {
                    if (!read_coord(fh, &pimg->pt)) return IMG_ITEM_BAD;
                    *p = pimg->pt;
                    pimg->flags = static_cast<int>(opcode & 0x3f);
                    return IMG_ITEM_LINE;
                }
                return img_fail(IMG_BADFORMAT);
        }

        // A label with its own point: opcodes 3, 6, 7 and 0x40 to 0x7f.
        if (!read_coord(fh, &pimg->pt)) return IMG_ITEM_BAD;
        if (!stn_included(pimg)) continue;
        *p = pimg->pt;
        return IMG_ITEM_LABEL;
    }
}

namespace {

// Version 0: reads three numbers into p; 0 on success. A read error may have cut the last one.
int read_v0_numbers(FILE *fh, img_point *p) {
    if (fscanf(fh, "%lf %lf %lf", &p->x, &p->y, &p->z) == 3 && !ferror(fh)) return 0;
    return img_fail_format(fh);
}

// Version 0: the label of a "name" record, after the word.
int read_v0_label(img *pimg) {
    FILE *fh = pimg->fh;
    int c = img_getc(fh);
    if (c == ' ') c = img_getc(fh);
    size_t n = 0;
    if (c != ' ') {
        while (c != ' ') {
            if (c == '\n' || c == EOF) return img_fail_format(fh);
            if (!grow_doubling(pimg, n + 2)) return fail_growth(pimg);
            pimg->label_buf[n++] = static_cast<char>(c);
            c = img_getc(fh);
        }
    }
    pimg->label_buf[n] = '\0';
    pimg->label_len = n;
    pimg->label = pimg->label_buf;
    if (*pimg->label == '\\') ++pimg->label;
    return 0;
}

}  // namespace

// Early text image (version 0).
int img_read_item_v0(img *pimg, img_point *p) {
    FILE *fh = pimg->fh;
    while (true) {
        pimg->label = pimg->label_buf;
        pimg->label_buf[0] = '\0';
        pimg->label_len = 0;
        pimg->flags = 0;
        // A "line" record cut after its first point is cut whether or not a line end follows.
        if (pimg->pending) {
            pimg->pending = 0;
            if (read_v0_numbers(fh, p) < 0) return IMG_ITEM_BAD;
            return IMG_ITEM_LINE;
        }
        if (feof(fh)) return IMG_ITEM_STOP;
        char word[7];
        if (fscanf(fh, "%6s", word) != 1 || ferror(fh)) {
            if (ferror(fh)) return img_fail(IMG_READERROR);
            return IMG_ITEM_STOP;
        }
        if (strcmp(word, "move") == 0) {
            if (read_v0_numbers(fh, p) < 0) return IMG_ITEM_BAD;
            return IMG_ITEM_MOVE;
        }
        if (strcmp(word, "draw") == 0) {
            if (read_v0_numbers(fh, p) < 0) return IMG_ITEM_BAD;
            return IMG_ITEM_LINE;
        }
        if (strcmp(word, "line") == 0) {
            pimg->pending = 1;
            if (read_v0_numbers(fh, p) < 0) return IMG_ITEM_BAD;
            return IMG_ITEM_MOVE;
        }
        if (strcmp(word, "cross") == 0) {
            img_point dropped;
            if (read_v0_numbers(fh, &dropped) < 0) return IMG_ITEM_BAD;
            continue;
        }
        if (strcmp(word, "name") == 0) {
            if (read_v0_label(pimg) < 0) return IMG_ITEM_BAD;
            pimg->flags = 0x02;
            if (read_v0_numbers(fh, p) < 0) return IMG_ITEM_BAD;
            if (stn_included(pimg)) return IMG_ITEM_LABEL;
            continue;
        }
        return img_fail(IMG_BADFORMAT);
    }
}
