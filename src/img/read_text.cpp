// Readers of the text formats: station position lists, Compass plot files and CMAP station and
// shot lists; and the entry of every format read as text, the early text image included.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "img_internal.h"

namespace {

constexpr double kMetresPerFoot = 0.3048;

// Compass plot reader: the record at `start` was reached by seeking there from the first 'D'
// of a filtered survey; once its label is delivered, the stream goes back to that 'D'.
constexpr int kPltPendingNone = 0;
constexpr int kPltPendingFirstSurvey = -1;

// The CMAP shot reader keeps a copy of the line it still has to deliver from this offset of
// the label buffer; the names before it are at most 7 bytes, and byte 15 is kept as an empty
// label for the moves and lines that follow a label.
constexpr size_t kCmapSavedLine = 16;
constexpr size_t kCmapSavedLineMax = 70;
constexpr size_t kCmapEmptyLabel = 15;

bool ends_compass_name(unsigned char c) { return c <= 0x20 || c >= 0x80; }

// The rest of a record's line, or null with img_errno set. A line cut short by a read error is
// not the record, so it is refused rather than read.
char *read_record_line(img_stream *fh, size_t *len) {
    char *line = getline_alloc_len(fh, len);
    if (!line) {
        img_errno = IMG_OUTOFMEMORY;
        return nullptr;
    }
    if (img_ferror(fh)) {
        free(line);
        img_errno = IMG_READERROR;
        return nullptr;
    }
    return line;
}

// Drops the rest of the line whose byte c was just read (nothing if c ends a line already).
template <class Stream>
void drop_line(Stream *fh, int c) {
    while (c != '\n' && c != '\r' && c != EOF) c = img_getc(fh);
}

// Station position list.
int read_pos(img *pimg, img_point *p) {
    FILE *fh = pimg->fh;
    while (true) {
        pimg->flags = 0x02;
        pimg->label = pimg->label_buf;
        // Empty lines, and lines of white space only, carry nothing and are not a heading.
        int c = img_getc(fh);
        bool blanks = false;
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blanks = !(c == '\n' || c == '\r');
            c = img_getc(fh);
        }
        if (c == EOF) {
            if (ferror(fh)) return img_fail(IMG_READERROR);
            return IMG_ITEM_STOP;
        }
        bool position = false;
        // A position may not have white space before its "(".
        if (!blanks) {
            ungetc(c, fh);
            position = fscanf(fh, "(%lf,%lf,%lf )", &p->x, &p->y, &p->z) == 3;
            if (!position) {
                if (ferror(fh)) return img_fail(IMG_READERROR);
                if (feof(fh)) return IMG_ITEM_STOP;
                c = img_getc(fh);
            }
        }
        if (!position) {
            // One heading may be skipped; a second line that is not a position is bad data.
            if (pimg->pending) return img_fail(IMG_BADFORMAT);
            pimg->pending = 1;
            drop_line(fh, c);
            if (ferror(fh)) return img_fail(IMG_READERROR);
            continue;
        }

        pimg->label_buf[0] = '\0';
        pimg->label_len = 0;
        do {
            c = img_getc(fh);
        } while (c == ' ' || c == '\t');
        if (c == '\n' || c == '\r' || c == EOF) {
            if (c == EOF && ferror(fh)) return img_fail(IMG_READERROR);
            pimg->flags |= IMG_STN_FLAG_UNNAMED;
            return IMG_ITEM_LABEL;
        }
        // The name runs to the line end; a CR of a CR LF pair, or a lone CR, ends it too.
        size_t n = 0;
        while (c != '\n' && c != '\r' && c != EOF) {
            if (!grow_doubling(pimg, n + 2)) return fail_growth(pimg);
            pimg->label_buf[n++] = static_cast<char>(c);
            c = img_getc(fh);
        }
        if (c == EOF && ferror(fh)) return img_fail(IMG_READERROR);
        pimg->label_buf[n] = '\0';
        pimg->label_len = n;
        pimg->label = pimg->label_buf;
        if (*pimg->label == '\\') ++pimg->label;
        if (stn_included(pimg)) return IMG_ITEM_LABEL;
    }
}

// Reads count numbers separated by white space, each with the standard conversion.
bool read_numbers(const char *s, double *out, int count) {
    for (int i = 0; i < count; ++i) {
        char *end;
        out[i] = strtod(s, &end);
        if (end == s) return false;
        s = end;
    }
    return true;
}

// Compass plot: the station of an 'M' or 'D' record whose letter has been read. Fills p, the
// label (survey name, a space, station name) and the passage dimensions.
int read_plt_station(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    size_t len;
    char *line = read_record_line(fh, &len);
    if (!line) return IMG_ITEM_BAD;
    double pos[3];
    if (!read_numbers(line, pos, 3)) {
        free(line);
        return img_fail_format(fh);
    }
    p->x = pos[1] * kMetresPerFoot;
    p->y = pos[0] * kMetresPerFoot;
    p->z = pos[2] * kMetresPerFoot;

    const char *s = static_cast<const char *>(memchr(line, 'S', len));
    if (!s) {
        free(line);
        return img_fail(IMG_BADFORMAT);
    }
    const char *end = line + len;
    const char *q = s + 1;
    while (q < end && !ends_compass_name(static_cast<unsigned char>(*q))) ++q;
    const size_t name_at = static_cast<size_t>(s + 1 - line);
    const size_t name_len = static_cast<size_t>(q - (s + 1));
    while (q < end && ends_compass_name(static_cast<unsigned char>(*q))) ++q;
    double lrud[4];
    const bool dims = q < end && *q == 'P';
    if (dims && !read_numbers(q + 1, lrud, 4)) {
        free(line);
        return img_fail_format(fh);
    }

    const size_t at = pimg->label_len ? pimg->label_len + 1 : 0;
    const size_t need = at + name_len + 1;
    if (need > pimg->buf_len && name_len > pimg->label_len) {
        // A name longer than the buffer and the survey name: the label is built in the line, so
        // the long name is held once.
        size_t size = len + 1;
        if (need > size) {
            char *bigger = static_cast<char *>(realloc(line, need));
            if (!bigger) {
                free(line);
                return img_fail(IMG_OUTOFMEMORY);
            }
            line = bigger;
            size = need;
        }
        memmove(line + at, line + name_at, name_len);
        memcpy(line, pimg->label_buf, pimg->label_len);
        if (pimg->label_len) line[pimg->label_len] = ' ';
        line[at + name_len] = '\0';
        adopt_label_buffer(pimg, line, size);
    } else {
        if (!check_label_space(pimg, need)) {
            free(line);
            return img_fail(IMG_OUTOFMEMORY);
        }
        if (pimg->label_len) pimg->label_buf[pimg->label_len] = ' ';
        memcpy(pimg->label_buf + at, line + name_at, name_len);
        pimg->label_buf[at + name_len] = '\0';
        free(line);
    }
    pimg->label = pimg->label_buf;

    if (dims) {
        pimg->l = lrud[0] * kMetresPerFoot;
        pimg->r = lrud[1] * kMetresPerFoot;
        pimg->u = lrud[2] * kMetresPerFoot;
        pimg->d = lrud[3] * kMetresPerFoot;
    } else {
        pimg->l = pimg->r = pimg->u = pimg->d = -1.0;
    }
    pimg->flags = 0x02;
    return 0;
}

// Compass plot: an 'N' record whose letter has been read: the survey name becomes the start
// of the label.
int read_plt_survey(img *pimg) {
    size_t len;
    char *line = read_record_line(img_io(pimg), &len);
    if (!line) return IMG_ITEM_BAD;
    size_t n = 0;
    while (n < len && !ends_compass_name(static_cast<unsigned char>(line[n]))) ++n;
    if (pimg->label_len == 0) pimg->pending = kPltPendingFirstSurvey;
    if (n + 1 > pimg->buf_len) {
        // A name longer than the buffer: the line becomes the buffer, so it is held once.
        line[n] = '\0';
        adopt_label_buffer(pimg, line, len + 1);
    } else {
        memcpy(pimg->label_buf, line, n);
        pimg->label_buf[n] = '\0';
        free(line);
    }
    pimg->label_len = n;
    return 0;
}

// Compass plot: drops the line whose first byte c was read, and every following line up to
// one beginning with 'N'. Returns 'N', or EOF at the end of the data.
int skip_to_survey(img_stream *fh, int c) {
    while (true) {
        drop_line(fh, c);
        c = img_getc(fh);
        if (c == 'N') return 'N';
        if (c == EOF || c == 0x1a) return EOF;
    }
}

// Compass plot file.
int read_plt(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    if (pimg->pending == 4 || pimg->pending == 5) {
        int code = pimg->pending == 4 ? IMG_ITEM_MOVE : IMG_ITEM_LINE;
        pimg->pending = kPltPendingNone;
        pimg->flags = 0;
        pimg->label = pimg->label_buf;
        pimg->label_buf[pimg->label_len] = '\0';
        return code;
    }
    pimg->label = pimg->label_buf;
    int c = img_getc(fh);
    while (true) {
        if (c == EOF) {
            if (img_ferror(fh)) return img_fail(IMG_READERROR);
            return IMG_ITEM_STOP;
        }
        switch (c) {
            case 0x1a:
                return IMG_ITEM_STOP;
            case 'N':
                if (read_plt_survey(pimg) < 0) return IMG_ITEM_BAD;
                c = img_getc(fh);
                continue;
            case 'F':
            case 'S':
            case 'X':
                if (pimg->survey) return IMG_ITEM_STOP;
                c = skip_to_survey(fh, c);
                if (img_ferror(fh)) return img_fail(IMG_READERROR);
                if (c == EOF) return IMG_ITEM_STOP;
                continue;
            case 'M':
            case 'D':
                break;
            default:
                return img_fail(IMG_BADFORMAT);
        }
        if (pimg->survey && pimg->label_len == 0) {
            // The record before the filtered survey's first one, where reading begins.
            c = skip_to_survey(fh, c);
            if (img_ferror(fh)) return img_fail(IMG_READERROR);
            if (c == EOF) return IMG_ITEM_STOP;
            continue;
        }
        break;
    }

    if (c == 'D' && pimg->pending == kPltPendingFirstSurvey) {
        c = 'M';
        if (pimg->survey) {
            // A filtered survey that begins with a draw: its first station is the last one of
            // the record at `start`, which is delivered first, with a move to it.
            long draw = img_tell(fh) - 1;
            if (draw < 0 || img_seek(fh, pimg->start) != 0) return img_fail(IMG_READERROR);
            int first = img_getc(fh);
            if (first == 'M' || first == 'D') {
                pimg->pending = kPltPendingNone;
                if (read_plt_station(pimg, p) < 0) return IMG_ITEM_BAD;
                if (img_seek(fh, draw) != 0) return img_fail(IMG_READERROR);
                pimg->pending = 4;
                return IMG_ITEM_LABEL;
            }
            // `start` is this survey's own 'N': the draw is read as a move.
            if (img_seek(fh, draw + 1) != 0) return img_fail(IMG_READERROR);
        }
    }
    if (read_plt_station(pimg, p) < 0) return IMG_ITEM_BAD;
    pimg->pending = c == 'M' ? 4 : 5;
    return IMG_ITEM_LABEL;
}

// The number in columns [from, from + width) of a CMAP line, cut at the line's end.
double cmap_column(const char *line, size_t from, size_t width) {
    char num[16];
    size_t n = strnlen(line, from + width);
    if (n <= from) return 0.0;
    n -= from;
    memcpy(num, line + from, n);
    num[n] = '\0';
    return strtod(num, nullptr);
}

void read_xyz_station_coords(img_point *pt, const char *line) {
    pt->x = cmap_column(line, 6, 9) / kMetresPerFoot;
    pt->y = cmap_column(line, 15, 9) / kMetresPerFoot;
    pt->z = cmap_column(line, 24, 8) / kMetresPerFoot;
}

void read_xyz_shot_coords(img_point *pt, const char *line) {
    pt->x = cmap_column(line, 40, 10) / kMetresPerFoot;
    pt->y = cmap_column(line, 50, 10) / kMetresPerFoot;
    pt->z = cmap_column(line, 60, 9) / kMetresPerFoot;
}

void subtract_xyz_shot_deltas(img_point *pt, const char *line) {
    pt->x -= cmap_column(line, 15, 9) / kMetresPerFoot;
    pt->y -= cmap_column(line, 24, 8) / kMetresPerFoot;
    pt->z -= cmap_column(line, 32, 8) / kMetresPerFoot;
}

// A CMAP name field: up to `width` bytes, ended early by a space (or the line's end).
size_t cmap_name(const char *line, size_t from, size_t width, char *out) {
    size_t n = 0;
    size_t len = strnlen(line, from + width);
    while (from + n < len && n < width && line[from + n] != ' ') {
        out[n] = line[from + n];
        ++n;
    }
    out[n] = '\0';
    return n;
}

// CMAP station list and shot list.
int read_cmap(img *pimg, img_point *p) {
    img_stream *fh = img_io(pimg);
    if (pimg->pending) {
        pimg->label = pimg->label_buf + kCmapEmptyLabel;
        pimg->label_buf[kCmapEmptyLabel] = '\0';
        pimg->flags = 0;
        const char *saved = pimg->label_buf + kCmapSavedLine;
        switch (pimg->pending) {
            case 7:
                read_xyz_shot_coords(p, saved);
                subtract_xyz_shot_deltas(p, saved);
                pimg->pending = 3;
                return IMG_ITEM_MOVE;
            case 3:
                pimg->pending = 0;
                read_xyz_shot_coords(p, saved);
                return IMG_ITEM_LINE;
            default: {
                int code = pimg->pending == 4 ? IMG_ITEM_MOVE : IMG_ITEM_LINE;
                pimg->pending = 0;
                return code;
            }
        }
    }
    pimg->label = pimg->label_buf;
    char *line;
    size_t len;
    while (true) {
        if (img_ferror(fh)) return img_fail(IMG_READERROR);
        if (img_feof(fh)) return IMG_ITEM_STOP;
        line = read_record_line(fh, &len);
        if (!line) return IMG_ITEM_BAD;
        if (line[0] == 0x1a) {
            free(line);
            return IMG_ITEM_STOP;
        }
        if (len != 0 && line[0] != ' ') break;
        free(line);
    }

    if (pimg->version == kVersionCmapStations) {
        if (len <= 36) {
            free(line);
            return img_fail(IMG_BADFORMAT);
        }
        pimg->label_len = cmap_name(line, 0, 6, pimg->label_buf);
        read_xyz_station_coords(p, line);
        free(line);
        pimg->flags = 0;
        return IMG_ITEM_LABEL;
    }

    if (len <= 60) {
        free(line);
        return img_fail(IMG_BADFORMAT);
    }
    char from[8], to[8];
    cmap_name(line, 0, 7, from);
    size_t to_len = cmap_name(line, 7, 7, to);
    pimg->flags = 0x02;
    if (strcmp(from, to) == 0) {
        pimg->pending = 4;
    } else if (strcmp(from, pimg->label_buf) == 0) {
        pimg->pending = 5;
    } else {
        pimg->pending = 7;
        size_t n = strnlen(line, kCmapSavedLineMax);
        memcpy(pimg->label_buf + kCmapSavedLine, line, n);
        pimg->label_buf[kCmapSavedLine + n] = '\0';
    }
    read_xyz_shot_coords(p, line);
    free(line);
    memcpy(pimg->label_buf, to, to_len + 1);
    pimg->label_len = to_len;
    return IMG_ITEM_LABEL;
}

int img_read_item_ascii(img *pimg, img_point *p) {
    switch (pimg->version) {
        case 0:
            return img_read_item_v0(pimg, p);
        case kVersionPos:
            return read_pos(pimg, p);
        case kVersionPlt:
            return read_plt(pimg, p);
        case kVersionCmapStations:
        case kVersionCmapShots:
            return read_cmap(pimg, p);
        default:
            return img_fail(IMG_BADFORMAT);
    }
}

// "C" conventions for one thread: '.' as the decimal point, no grouping. Created once; the C
// locale object is never freed.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

// The one place that turns a reader's position into a line: it counts the line ends before the
// last byte taken. A reader that buffers its input itself must give that position here instead
// of the stream's.
long img_text_line(img *pimg, long *start) {
    if (!pimg || !pimg->fRead || pimg->version > 0) return 0;
    FILE *fh = pimg->fh;
    // The reader's own position; the stream may stand ahead of it, by what was read ahead.
    const long at = img_tell(img_io(pimg));
    const long was = ftell(fh);
    if (at < 0 || was < 0 || fseek(fh, 0, SEEK_SET) != 0) return 0;
    // Byte i ends a line when it is a line feed, or a carriage return not followed by one; the
    // last byte taken ends none before itself.
    long line = 1, line_start = 0;
    int c = at > 0 ? img_getc(fh) : EOF;
    for (long i = 0; i + 1 < at && c != EOF; ++i) {
        const int next = img_getc(fh);
        if (c == '\n' || (c == '\r' && next != '\n')) {
            ++line;
            line_start = i + 1;
        }
        c = next;
    }
    if (fseek(fh, was, SEEK_SET) != 0) return 0;
    if (start) *start = line_start;
    return line;
}

int img_read_item_ascii_wrapper(img *pimg, img_point *p) {
    // Only the calling thread's locale is switched, so other threads keep their conventions.
    locale_t c = c_locale();
    locale_t old = c ? uselocale(c) : static_cast<locale_t>(0);
    int result = img_read_item_ascii(pimg, p);
    if (old) uselocale(old);
    return result;
}
