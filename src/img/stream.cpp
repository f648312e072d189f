// The reading handle's stream buffer, and stream helpers shared by every binary reader.
#include "img_internal.h"

namespace {

// Turns what a fill ahead of the reader found into what the reader has now met.
int meet_ahead(img_stream *s) {
    if (s->state & kStreamAheadError) {
        s->state = (s->state & ~kStreamAheadError) | kStreamError;
        return EOF;
    }
    s->state = (s->state & ~kStreamAheadEof) | kStreamEof;
    return EOF;
}

// Reads the next block into the emptied buffer; false when nothing arrived (the reader has
// then met the end of the file or the error).
bool fill(img_stream *s) {
    if (s->state & kStreamEof) return false;  // end of file is sticky, as in the C library
    if (s->state & (kStreamAheadEof | kStreamAheadError)) {
        meet_ahead(s);
        return false;
    }
    FILE *fh = s->owner->fh;
    s->base += s->end - s->data;
    size_t n = fread(s->data, 1, s->cap, fh);
    s->ptr = s->data;
    s->end = s->data + n;
    if (n < s->cap) s->state |= ferror(fh) ? kStreamAheadError : kStreamAheadEof;
    if (n == 0) {
        meet_ahead(s);
        return false;
    }
    return true;
}

}  // namespace

int img_fill_getc(img_stream *s) {
    if (s->direct) return getc_unlocked(s->owner->fh);
    if (!fill(s)) return EOF;
    return *s->ptr++;
}

size_t img_read_bytes_slow(img_stream *s, void *buf, size_t n) {
    if (s->direct) return fread(buf, 1, n, s->owner->fh);
    auto *to = static_cast<unsigned char *>(buf);
    size_t done = 0;
    while (done < n) {
        size_t have = static_cast<size_t>(s->end - s->ptr);
        if (have == 0) {
            if (n - done >= s->cap && !(s->state & (kStreamEof | kStreamAheadEof | kStreamAheadError))) {
                // A long label: straight from the stream into its place.
                FILE *fh = s->owner->fh;
                s->base += s->end - s->data;
                s->ptr = s->end = s->data;
                size_t got = fread(to + done, 1, n - done, fh);
                s->base += static_cast<long>(got);
                done += got;
                if (done < n) s->state |= ferror(fh) ? kStreamError : kStreamEof;
                return done;
            }
            if (!fill(s)) return done;
            continue;
        }
        size_t take = have < n - done ? have : n - done;
        memcpy(to + done, s->ptr, take);
        s->ptr += take;
        done += take;
    }
    return done;
}

void img_ungetc(int c, img_stream *s) {
    if (c == EOF) return;
    if (s->direct) {
        ungetc(c, s->owner->fh);
        return;
    }
    // Only ever the byte just read, which is still in the buffer.
    if (s->ptr != s->data) --s->ptr;
}

long img_tell(img_stream *s) {
    if (s->direct) return ftell(s->owner->fh);
    return s->base + (s->ptr - s->data);
}

// Moves the underlying stream to offset and empties the buffer; -1 when the stream cannot move.
static int reposition(img_stream *s, long offset) {
    FILE *fh = s->owner->fh;
    if (fseek(fh, offset, SEEK_SET) != 0) return -1;
    // A read error met ahead was never the reader's: the stream's indicator goes too.
    if ((s->state & kStreamAheadError) && !(s->state & kStreamError)) clearerr(fh);
    img_stream_reset(s, offset);
    return 0;
}

int img_seek(img_stream *s, long offset) {
    if (s->direct) return fseek(s->owner->fh, offset, SEEK_SET);
    if (offset >= s->base && offset <= s->base + (s->end - s->data)) {
        s->ptr = s->data + (offset - s->base);
    } else if (reposition(s, offset) != 0) {
        return -1;
    }
    s->state &= ~kStreamEof;
    return 0;
}

void img_clearerr(img_stream *s) {
    clearerr(s->owner->fh);
    s->state &= ~(kStreamEof | kStreamError);
    // The stream itself may not be at its end when the buffer is: let the next fill find out.
    s->state &= ~(kStreamAheadEof | kStreamAheadError);
}

char *img_gets(img_stream *s, char *buf, int room) {
    if (s->direct) return fgets(buf, room, s->owner->fh);
    if (room <= 0) return nullptr;
    unsigned error_before = s->state & kStreamError;
    s->state &= ~kStreamError;
    int n = 0;
    while (n < room - 1) {
        int c = img_getc(s);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    bool failed = n == 0 || (s->state & kStreamError);
    s->state |= error_before;
    if (failed) return nullptr;
    buf[n] = '\0';
    return buf;
}

void img_stream_sync(img_stream *s, bool direct) {
    if (!s->direct) reposition(s, img_tell(s));
    if (direct) s->direct = true;
}

void img_stream_reset(img_stream *s, long offset) {
    s->base = offset;
    s->ptr = s->end = s->data;
    s->state &= ~(kStreamAheadEof | kStreamAheadError);
}

int img_stream_fail(img_stream *fh) {
    img_errno = img_feof(fh) ? IMG_BADFORMAT : IMG_READERROR;
    return IMG_ITEM_BAD;
}

int skip_coord(img_stream *fh) {
    if (fh->end - fh->ptr >= 12) [[likely]] {
        fh->ptr += 12;
        return 1;
    }
    for (int i = 0; i < 12; ++i) {
        if (img_getc(fh) == EOF) {
            img_stream_fail(fh);
            return 0;
        }
    }
    return 1;
}

int read_xsect_dims(img *pimg, int opt) {
    img_stream *fh = img_io(pimg);
    int32_t dim[4];
    if (opt & 0x02) {
        for (int32_t &v : dim) v = get32(fh);
    } else {
        for (int32_t &v : dim) v = get16(fh);
    }
    if (!img_stream_ok(fh)) return img_stream_fail(fh);
    pimg->l = dim[0] / 100.0;
    pimg->r = dim[1] / 100.0;
    pimg->u = dim[2] / 100.0;
    pimg->d = dim[3] / 100.0;
    pimg->flags = opt & IMG_XSECT_FLAG_LAST;
    if (!stn_included(pimg)) return IMG_ITEM_XSECT_END;
    if (pimg->flags & IMG_XSECT_FLAG_LAST) {
        pimg->flags &= ~IMG_XSECT_FLAG_LAST;
        pimg->pending = kPendingXsectEnd;
    }
    return IMG_ITEM_XSECT;
}
