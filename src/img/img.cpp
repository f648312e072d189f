// Opening, format recognition, headers, rewinding and closing of survey images.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "img_internal.h"

// Turns a stream or a named file into a reading handle that stands at its first item, and later
// rewinds or closes it. img_open_survey hands its file to img_read_stream_survey, which allocates
// the handle, sets the survey filter, picks a format from the name or else from the leading bytes,
// and lets that format's header reader fill in version, title, date and start. The filter must
// come before the header, because the header readers look at the prefix and title it leaves. Once
// the handle exists, a failed open goes through open_fail, which closes, frees and records the
// reason. Dates are converted by switching the process's TZ under a mutex.
img_errcode img_errno = IMG_NONE;
unsigned int img_output_version = 8;

img_errcode img_error(void) { return img_errno; }

namespace {

constexpr size_t kLabelBufInitial = 257;
constexpr char kMagic[] = "Zolmet 3D Image File\n";         // 21 bytes
// The version line is part of this magic, so read_header sets version 0 itself and goes straight
// on to the title line.
constexpr char kMagicCR[] = "Zolmet 3D Image File\r\nv0.01\r\n";  // 29 bytes
constexpr char kExtended[] = " (extended)";                 // 11 bytes
constexpr size_t kExtendedLen = sizeof kExtended - 1;
// A CMAP first line that begins with this carries no title of its own; read_cmap_header then falls
// back on the file name.
constexpr char kCmapBanner[] = "  Cave Survey Data Processed by CMAP ";  // 37 bytes

// Plain ASCII ranges, so the answer does not change with the process's locale.
bool is_ascii_alpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Survey and station names in Compass files end at a control byte, a blank or a high byte.
bool ends_compass_name(unsigned char c) { return c <= 0x20 || c >= 0x80; }

// Copies n bytes and adds a terminator. The caller owns the result and frees it; null means out of
// memory.
char *copy_bytes(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// Parses an unsigned decimal number at s; the value must lie in [lo, hi] and be followed by
// the byte `next` (or, for next == '\0', by anything). Returns the position after the number,
// or null.
const char *parse_field(const char *s, unsigned long lo, unsigned long hi, char next, unsigned long *out) {
    char *end;
    // strtoul sets errno on overflow but does not reset it on success, so a stale ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long v = strtoul(s, &end, 10);
    // On overflow strtoul returns ULONG_MAX, which the range test alone would let through for a
    // year, whose upper bound is ULONG_MAX.
    if (errno == ERANGE || v < lo || v > hi) return nullptr;
    // The separator is checked but not consumed, which is why callers go on at p + 1.
    if (next != '\0' && *end != next) return nullptr;
    *out = v;
    return end;
}

// A date whose fields have been checked, as local time in the zone tz (standard time).
time_t convert_date(unsigned long year, unsigned long month, unsigned long day, unsigned long hour,
                    unsigned long minute, unsigned long second, const char *tz) {
    // Keeps year - 1900 within the int that tm_year holds.
    if (year > static_cast<unsigned long>(INT_MAX) + 1900) return -1;
    struct tm tm {};
    // A year before 1900 wraps in the unsigned subtraction and comes out negative after the cast:
    // 1850 gives -50.
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(day);
    tm.tm_hour = static_cast<int>(hour);
    tm.tm_min = static_cast<int>(minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = 0;
    return mktime_with_tz(&tm, tz);
}

// Takes either "@" and a count of seconds, or an optional weekday and comma followed by
// year.month.day hour:minute:second and a zone name. Returns -1 for text that fits neither.
time_t parse_datestamp(const char *s) {
    if (s[0] == '@') {
        const char *p = s + 1;
        char *end;
        errno = 0;
        unsigned long long v = strtoull(p, &end, 10);
        // At least one character must have been converted and nothing may follow the number.
        if (errno == ERANGE || end == p || *end != '\0') return -1;
        return static_cast<time_t>(v);
    }
    // The weekday is skipped without being compared with the date.
    const char *p = s;
    while (is_ascii_alpha(static_cast<unsigned char>(*p))) ++p;
    if (*p == ',') ++p;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    unsigned long year, month, day, hour, minute, second;
    if (!(p = parse_field(p, 0, ULONG_MAX, '.', &year))) return -1;
    if (!(p = parse_field(p + 1, 1, 12, '.', &month))) return -1;
    if (!(p = parse_field(p + 1, 1, 31, ' ', &day))) return -1;
    if (!(p = parse_field(p + 1, 0, 23, ':', &hour))) return -1;
    if (!(p = parse_field(p + 1, 0, 59, ':', &minute))) return -1;
    // Up to 60 to admit a leap second. What follows is free, since the zone name comes next.
    if (!(p = parse_field(p + 1, 0, 60, '\0', &second))) return -1;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    // p now stands at the rest of the line, which is used whole as the zone name.
    return convert_date(year, month, day, hour, minute, second, p);
}

// CMAP dates: yy/mm/dd hh:mm[:ss], in UTC, with a two-digit year's century guessed.
time_t parse_cmap_date(const char *s) {
    unsigned long year, month, day, hour, minute, second = 0;
    const char *p;
    if (!(p = parse_field(s, 0, ULONG_MAX, '/', &year))) return -1;
    // Up to 50 counts from 2000 and 51 to 199 from 1900: 50 gives 2050, 51 gives 1951 and 105
    // gives 2005. From 200 on the year is taken as written.
    if (year <= 50) {
        year += 2000;
    } else if (year < 200) {
        year += 1900;
    }
    if (!(p = parse_field(p + 1, 1, 12, '/', &month))) return -1;
    if (!(p = parse_field(p + 1, 1, 31, ' ', &day))) return -1;
    if (!(p = parse_field(p + 1, 0, 23, ':', &hour))) return -1;
    if (!(p = parse_field(p + 1, 0, 59, '\0', &minute))) return -1;
    // Seconds may be missing and then stay 0, but seconds that are present and out of range spoil
    // the whole date.
    if (*p == ':' && !parse_field(p + 1, 0, 60, '\0', &second)) return -1;
    return convert_date(year, month, day, hour, minute, second, "");
}

// Frees the handle and the strings it owns; those never set are null, which free accepts. label is
// not freed because it points into label_buf, and the stream buffer goes with pimg as they are one
// block. The stream itself must be dealt with before.
void release_handle(img *pimg) {
    free(pimg->survey);
    free(pimg->title);
    free(pimg->cs);
    free(pimg->datestamp);
    free(pimg->label_buf);
    free(pimg->filename_opened);
    free(pimg);
}

img *open_fail(img *pimg, img_errcode code) {
    // Closing comes first because fh and close_func live in the handle that is freed next. Without
    // a close_func the stream stays open for the caller.
    if (pimg->close_func) pimg->close_func(pimg->fh);
    release_handle(pimg);
    img_errno = code;
    return nullptr;
}

// Sets up the survey filter; the prefix's last level becomes the title.
bool set_filter(img *pimg, const char *survey) {
    // An empty prefix, or a lone ".", means no filter: survey stays null and survey_len 0.
    if (!survey || !*survey) return true;
    size_t len = strlen(survey);
    if (survey[len - 1] == '.') --len;
    if (len == 0) return true;
    pimg->survey = static_cast<char *>(malloc(len + 2));
    if (!pimg->survey) return false;
    memcpy(pimg->survey, survey, len);
    pimg->survey[len] = '.';
    pimg->survey[len + 1] = '\0';
    // The length leaves out the dot that is stored: "a.b" and "a.b." both give survey "a.b.",
    // survey_len 3 and title "b".
    pimg->survey_len = len;
    const char *leaf = survey;
    for (size_t i = 0; i < len; ++i) {
        if (survey[i] == '.') leaf = survey + i + 1;
    }
    pimg->title = copy_bytes(leaf, static_cast<size_t>(survey + len - leaf));
    return pimg->title != nullptr;
}

// Title from the file name, unless the survey filter already gave one.
bool title_from_name(img *pimg, const char *fnm) {
    // Must run after set_filter, whose title takes precedence.
    if (pimg->title) return true;
    pimg->title = baseleaf_from_fnm(fnm);
    return pimg->title != nullptr;
}

bool set_unknown_date(img *pimg) {
    pimg->datestamp = my_strdup("?");
    return pimg->datestamp != nullptr;
}

enum class Format { unknown, binary, binary_v0_cr, pos, plt, cmap };

// The endings that decide a file's format by its name, in the order they are tried.
struct NamedFormat {
    char ending[4];
    Format format;
};
constexpr NamedFormat kNamedFormats[] = {
    {"pos", Format::pos}, {"plt", Format::plt},  {"plf", Format::plt},  {"sht", Format::cmap},
    {"adj", Format::cmap}, {"una", Format::cmap}, {"xyz", Format::cmap},
};

Format format_from_name(const char *fnm) {
    size_t len = strlen(fnm);
    // Five characters are the least that hold a name, a dot and a three-letter ending, so ".pos"
    // alone does not count.
    if (len < 5 || fnm[len - 4] != '.') return Format::unknown;
    const char *ext = fnm + len - 3;
    for (const NamedFormat &f : kNamedFormats)
        if (my_strcasecmp(ext, f.ending) == 0) return f.format;
    return Format::unknown;
}

// Recognises a format by its first bytes. For the binary forms the stream is left just after the
// magic; for the rest it is moved back to the start, as their header readers need the first line
// whole.
Format format_from_content(img_stream *fh) {
    char buf[29];
    size_t n = img_read_bytes(fh, buf, 21);
    if (n == 21 && memcmp(buf, kMagic, 21) == 0) return Format::binary;
    // The second magic is longer, so 8 more bytes are read only when the first 21 arrived; n is
    // then the total in buf.
    if (n == 21) n += img_read_bytes(fh, buf + 21, 8);
    if (n == 29 && memcmp(buf, kMagicCR, 29) == 0) return Format::binary_v0_cr;
    img_seek(fh, 0);
    // A file shorter than the magic has already met its end, and that mark must not outlast the
    // seek.
    img_clearerr(fh);
    int c0 = n > 0 ? static_cast<unsigned char>(buf[0]) : EOF;
    int c1 = n > 1 ? static_cast<unsigned char>(buf[1]) : EOF;
    if (c0 == ' ' && c1 == ' ') return Format::cmap;
    // The length 4 leaves the string's terminator out of the search, so a zero byte followed by a
    // blank does not match.
    if (c1 == ' ' && c0 != EOF && memchr("ZSNF", c0, 4)) return Format::plt;
    if (c0 == '(') return Format::pos;
    return Format::unknown;
}

// The version line, just after the magic line.
img_errcode read_version_line(img *pimg) {
    img_stream *fh = img_io(pimg);
    pimg->version = 0;
    int c = img_getc(fh);
    // A leading B marks version 1, which shares the number 0.01 with version 0: "Bv0.01" gives 1
    // and "v0.01" gives 0.
    if (c == 'B' || c == 'b') {
        pimg->version = 1;
        c = img_getc(fh);
    }
    if (c != 'v') return IMG_BADFORMAT;
    c = img_getc(fh);
    if (c == '0') {
        char rest[4];
        if (img_read_bytes(fh, rest, 4) != 4 || memcmp(rest, ".01\n", 4) != 0) return IMG_BADFORMAT;
        return IMG_NONE;
    }
    if (pimg->version == 1) return IMG_BADFORMAT;
    // One digit and a line feed: "v8" is accepted, while "v9" and "v10" fall through to
    // IMG_TOONEW.
    if (c >= '2' && c <= '8' && img_getc(fh) == '\n') {
        pimg->version = c - '0';
        return IMG_NONE;
    }
    return IMG_TOONEW;
}

// Title line, date line and (version 8) the flags byte.
img_errcode read_binary_header_lines(img *pimg) {
    img_stream *fh = img_io(pimg);
    size_t len;
    char *line = getline_alloc_len(fh, &len);
    if (!line) return IMG_OUTOFMEMORY;
    if (pimg->version == 8) {
        size_t title_len = strlen(line);
        // len counts the whole line and strlen stops at the first zero byte, so a difference means
        // a coordinate system follows. "Cave", a zero byte and "abc" give len 8, title_len 4,
        // cs_at 5 and cs_len 3.
        if (len > title_len) {
            const size_t cs_at = title_len + 1;
            // Stops at a further zero byte, so anything after the coordinate system is ignored.
            const size_t cs_len = strnlen(line + cs_at, len - cs_at);
            if (pimg->title || cs_len > title_len) {
                // The line's own buffer keeps the longer text, so a long one is held once.
                char *title = pimg->title ? nullptr : copy_bytes(line, title_len);
                if (!pimg->title && !title) {
                    free(line);
                    return IMG_OUTOFMEMORY;
                }
                memmove(line, line + cs_at, cs_len);
                line[cs_len] = '\0';
                // The handle now owns the line's buffer. line takes the copied title, or null when
                // the filter gave one, which the code below frees harmlessly.
                pimg->cs = line;
                line = title;
            } else {
                // The title stays in line, already ended by the zero byte that separated the two.
                pimg->cs = copy_bytes(line + cs_at, cs_len);
                if (!pimg->cs) {
                    free(line);
                    return IMG_OUTOFMEMORY;
                }
            }
        }
    } else if (len > kExtendedLen && memcmp(line + len - kExtendedLen, kExtended, kExtendedLen) == 0) {
        // Before version 8 the mark is a suffix of the title, and it is cut off: "Cave (extended)"
        // has length 15 and is ended at 4.
        pimg->is_extended_elevation = 1;
        line[len - kExtendedLen] = '\0';
    }
    if (pimg->title) {
        free(line);
    } else {
        pimg->title = line;
    }
    pimg->datestamp = getline_alloc_len(fh, nullptr);
    if (!pimg->datestamp) return IMG_OUTOFMEMORY;
    if (pimg->version == 8) {
        // A file that ends before its flags byte is taken as a plan; its first read fails.
        int flags = img_getc(fh);
        if (flags != EOF && (flags & 0x80)) pimg->is_extended_elevation = 1;
    }
    pimg->datestamp_numeric = parse_datestamp(pimg->datestamp);
    // Taken after the last header byte, since img_rewind seeks to exactly this offset.
    pimg->start = img_tell(fh);
    return IMG_NONE;
}

// Skips the rest of a line, up to and including one line feed or carriage return.
void skip_line(img_stream *fh) {
    int c;
    do {
        c = img_getc(fh);
    } while (c != EOF && c != '\n' && c != '\r');
}

// Goes through the file by the first byte of each line until it finds where reading should begin,
// and leaves the stream there. Without a filter that is the first N line; with one it depends on
// the first survey the filter accepts.
img_errcode read_plt_header(img *pimg, const char *fnm) {
    img_stream *fh = img_io(pimg);
    pimg->separator = ' ';
    pimg->start = 0;
    if (!set_unknown_date(pimg) || !title_from_name(pimg, fnm)) return IMG_OUTOFMEMORY;
    while (true) {
        long offset = img_tell(fh);
        int c = img_getc(fh);
        switch (c) {
            case 'D':
            case 'M':
                // Each D or M line replaces the one before, so a filtered read starts at the last
                // such line ahead of the wanted survey.
                pimg->start = offset;
                skip_line(fh);
                break;
            case 'N':
                if (!pimg->survey) {
                    pimg->start = offset;
                    // The letter has been consumed, so the stream goes back for the item reader to
                    // see the whole line.
                    img_seek(fh, offset);
                    return IMG_NONE;
                } else {
                    size_t len;
                    char *line = getline_alloc_len(fh, &len);
                    if (!line) return IMG_OUTOFMEMORY;
                    size_t name_len = 0;
                    while (name_len < len && !ends_compass_name(static_cast<unsigned char>(line[name_len])))
                        ++name_len;
                    if (!buf_included(pimg, line, name_len)) {
                        free(line);
                        break;
                    }
                    const char *comment = static_cast<const char *>(memchr(line + name_len, 'C', len - name_len));
                    // The comment text starts after the C and needs at least one byte; otherwise
                    // the title from the filter is kept.
                    if (comment && comment + 1 < line + len) {
                        // The title is moved to the start of the line rather than copied.
                        size_t n = static_cast<size_t>(line + len - comment - 1);
                        memmove(line, comment + 1, n);
                        line[n] = '\0';
                        free(pimg->title);
                        pimg->title = line;
                    } else {
                        free(line);
                    }
                    if (pimg->start == 0) pimg->start = offset;
                    img_seek(fh, pimg->start);
                    return IMG_NONE;
                }
            case EOF:
                // No wanted survey was found. That is not an error: the handle opens with its
                // start at the end of the file.
                pimg->start = img_tell(fh);
                return IMG_NONE;
            // The old DOS end-of-text byte ends the search, and is left unread for the item
            // reader.
            case 0x1a:
                pimg->start = offset;
                img_seek(fh, offset);
                return IMG_NONE;
            // An empty line, or the second half of a two-byte line end. Calling skip_line here
            // would swallow the line that follows.
            case '\n':
            case '\r':
                break;
            default:
                skip_line(fh);
                break;
        }
    }
}

// Cuts a long CMAP first line before its "Page" marker (searched for after the title area,
// so a title holding the word is kept), or after its 59th byte.
size_t cmap_first_line_length(const char *line, size_t len) {
    if (len <= 59) return len;
    // Searches backwards from the last place where four bytes fit, down to offset 45, then drops
    // the blanks before the word. In an 80-byte line the search starts at 76; "Page" at 70 after
    // blanks from 62 on gives a length of 62.
    for (size_t i = len >= 4 ? len - 4 : 0; i + 1 > 45; --i) {
        if (memcmp(line + i, "Page", 4) == 0) {
            while (i > 0 && line[i - 1] == ' ') --i;
            return i;
        }
    }
    return 59;
}

// The first line holds two unused bytes, the title up to byte 45 and the date from there on. The
// next two lines are column headings, which tell stations from shots, and a rule of dashes.
img_errcode read_cmap_header(img *pimg, const char *fnm) {
    img_stream *fh = img_io(pimg);
    pimg->separator = ' ';
    size_t len;
    char *line = getline_alloc_len(fh, &len);
    if (!line) return IMG_OUTOFMEMORY;
    len = cmap_first_line_length(line, len);
    line[len] = '\0';
    char *title = nullptr;
    if (len < sizeof kCmapBanner - 1 || memcmp(line, kCmapBanner, sizeof kCmapBanner - 1) != 0) {
        size_t end = len < 45 ? len : 45;
        while (end > 2 && line[end - 1] == ' ') --end;
        // A title area that is blank or too short leaves title null, so the file's name is used
        // below.
        if (end > 2) {
            title = copy_bytes(line + 2, end - 2);
            if (!title) {
                free(line);
                return IMG_OUTOFMEMORY;
            }
        }
    }
    if (len > 45) {
        // The date text is moved to the start of the line rather than copied.
        memmove(line, line + 45, len - 45);
        line[len - 45] = '\0';
        pimg->datestamp = line;
        pimg->datestamp_numeric = parse_cmap_date(pimg->datestamp);
    } else {
        free(line);
        if (!set_unknown_date(pimg)) {
            free(title);
            return IMG_OUTOFMEMORY;
        }
    }
    if (!title) {
        title = baseleaf_from_fnm(fnm);
        if (!title) return IMG_OUTOFMEMORY;
    }
    // A title left by the survey filter is replaced here, unlike in the binary header.
    free(pimg->title);
    pimg->title = title;

    line = getline_alloc_len(fh, nullptr);
    if (!line) return IMG_OUTOFMEMORY;
    bool station = line[0] == ' ' && line[1] == 'S';
    bool shot = line[0] == ' ' && line[1] == 'O';
    // An empty line is no danger to the tests above: its first byte is the terminator, so the
    // second is not looked at.
    free(line);
    if (!station && !shot) return IMG_BADFORMAT;
    pimg->version = station ? kVersionCmapStations : kVersionCmapShots;
    line = getline_alloc_len(fh, nullptr);
    if (!line) return IMG_OUTOFMEMORY;
    bool rule = line[0] == ' ' && line[1] == '-';
    free(line);
    if (!rule) return IMG_BADFORMAT;
    pimg->start = img_tell(fh);
    return IMG_NONE;
}

// Sets the version, which later selects the item reader, and fills in the rest of the header. An
// unknown format fails as IMG_BADFORMAT.
img_errcode read_header(img *pimg, Format format, const char *fnm) {
    switch (format) {
        case Format::binary: {
            img_errcode e = read_version_line(pimg);
            if (e != IMG_NONE) return e;
            return read_binary_header_lines(pimg);
        }
        case Format::binary_v0_cr:
            pimg->version = 0;
            return read_binary_header_lines(pimg);
        case Format::pos:
            pimg->version = kVersionPos;
            pimg->start = 0;
            if (!set_unknown_date(pimg) || !title_from_name(pimg, fnm)) return IMG_OUTOFMEMORY;
            return IMG_NONE;
        case Format::plt:
            pimg->version = kVersionPlt;
            return read_plt_header(pimg, fnm);
        case Format::cmap:
            return read_cmap_header(pimg, fnm);
        case Format::unknown:
            break;
    }
    return IMG_BADFORMAT;
}

}  // namespace

// Folds only A to Z, so the result is the same in every locale. The sign follows the first
// differing byte, compared as unsigned.
int my_strcasecmp(const char *s1, const char *s2) {
    for (;; ++s1, ++s2) {
        int c1 = static_cast<unsigned char>(*s1);
        int c2 = static_cast<unsigned char>(*s2);
        if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
        if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
        if (c1 != c2) return c1 - c2;
        if (c1 == 0) return 0;
    }
}

char *my_strdup(const char *s) { return copy_bytes(s, strlen(s)); }

namespace {

// Reads one line without its end, for either kind of stream through the img_getc overloads. A zero
// byte is kept as data, so callers that care use *len rather than strlen. At end of file the
// result is an empty string; null means only that memory ran out.
template <class Stream>
char *getline_of(Stream *fh, size_t *len) {
    size_t cap = 16;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf) return nullptr;
    size_t n = 0;
    int c;
    while ((c = img_getc(fh)) != EOF && c != '\n' && c != '\r') {
        buf[n++] = static_cast<char>(c);
        // Grows while one byte is still free, so the terminator written after the loop has room.
        if (n == cap - 1) {
            char *bigger = static_cast<char *>(realloc(buf, cap * 2));
            if (!bigger) {
                free(buf);
                return nullptr;
            }
            buf = bigger;
            cap *= 2;
        }
    }
    if (c != EOF) {
        // CR LF and LF CR count as one line end. Two equal bytes are two ends, so the second is
        // given back and yields an empty line next time.
        int other = c == '\n' ? '\r' : '\n';
        int next = img_getc(fh);
        if (next != other) img_ungetc(next, fh);
    }
    buf[n] = '\0';
    if (len) *len = n;
    return buf;
}

}  // namespace

char *getline_alloc_len(FILE *fh, size_t *len) { return getline_of(fh, len); }
char *getline_alloc_len(img_stream *fh, size_t *len) { return getline_of(fh, len); }

char *baseleaf_from_fnm(const char *fnm) {
    const char *leaf = fnm;
    for (const char *p = fnm; *p; ++p) {
        if (*p == '/' || *p == '\\') leaf = p + 1;
    }
    // Looked for only after the last slash or backslash, so a dot in a folder's name does not cut
    // anything: "a.b/c" gives "c" and "x.y.pos" gives "x.y".
    const char *dot = strrchr(leaf, '.');
    return copy_bytes(leaf, dot ? static_cast<size_t>(dot - leaf) : strlen(leaf));
}

std::mutex &img_time_zone_mutex() {
    // Created on first use, so it is ready even for a call made while other static objects are
    // being set up.
    static std::mutex m;
    return m;
}

namespace {

// The zone name comes from the file. The C library opens a name that is a path (absolute, a
// ':' file name, or one climbing out of the zone database) as a zone file, so a hostile file
// could make us open any file, a device or a pipe. Such names give no date.
bool zone_name_is_safe(const char *tz) {
    return tz[0] != '/' && tz[0] != ':' && !strstr(tz, "..");
}

}  // namespace

time_t mktime_with_tz(struct tm *tm, const char *tz) {
    if (!zone_name_is_safe(tz)) return -1;
    // The switch of TZ is process-wide: conversions on other threads wait for it.
    std::lock_guard<std::mutex> lock(img_time_zone_mutex());
    // The old value is copied because setenv may change or free the text that getenv points to.
    // Giving up here leaves TZ untouched.
    const char *old = getenv("TZ");
    char *saved = nullptr;
    if (old) {
        saved = my_strdup(old);
        if (!saved) return -1;
    }
    time_t t = -1;
    if (setenv("TZ", tz, 1) == 0) {
        tzset();
        t = mktime(tm);
    }
    // An unset TZ is removed again rather than set to an empty text, which means something
    // different to the C library.
    if (saved) {
        setenv("TZ", saved, 1);
        free(saved);
    } else {
        unsetenv("TZ");
    }
    // The C library caches the zone, so it must be told again after the restore and before the
    // lock is released.
    tzset();
    return t;
}

img *img_open_survey(const char *fnm, const char *survey) {
    FILE *fh = fopen(fnm, "rb");
    if (!fh) {
        img_errno = IMG_FILENOTFOUND;
        return nullptr;
    }
    // From here the handle owns the file: fclose runs in img_close, and also when opening fails.
    return img_read_stream_survey(fh, fclose, fnm, survey);
}

img *img_new_handle(FILE *stream, int (*close_func)(FILE *)) {
    if (!stream) {
        img_errno = IMG_FILENOTFOUND;
        return nullptr;
    }
    // Big enough that a system call serves thousands of items.
    constexpr size_t kStreamBuffer = 1 << 16;
    // Record, stream state and buffer share one block, so a single free releases them.
    auto *h = static_cast<img_handle *>(malloc(sizeof(img_handle) + kStreamBuffer));
    char *label_buf = h ? static_cast<char *>(malloc(kLabelBufInitial)) : nullptr;
    if (!label_buf) {
        free(h);
        // The stream is closed on this path too, so a caller that passed close_func need not do it
        // after a null result.
        if (close_func) close_func(stream);
        img_errno = IMG_OUTOFMEMORY;
        return nullptr;
    }
    // Only the record and stream state are cleared. The buffer after them may hold anything, as
    // ptr equal to end marks it empty.
    memset(h, 0, sizeof(img_handle));
    img *pimg = &h->pub;
    pimg->fh = stream;
    pimg->close_func = close_func;
    pimg->label_buf = label_buf;
    pimg->label_buf[0] = '\0';
    pimg->buf_len = kLabelBufInitial;
    pimg->style = pimg->oldstyle = -1;
    pimg->l = pimg->r = pimg->u = pimg->d = -1.0;
    img_stream &io = h->io;
    io.data = reinterpret_cast<unsigned char *>(h + 1);
    io.cap = kStreamBuffer;
    io.ptr = io.end = io.data;
    io.owner = pimg;
    return pimg;
}

img *img_read_stream_survey(FILE *stream, int (*close_func)(FILE *), const char *fnm, const char *survey) {
    img *pimg = img_new_handle(stream, close_func);
    if (!pimg) return nullptr;
    pimg->fRead = 1;
    pimg->separator = '.';
    pimg->datestamp_numeric = -1;
    img_errno = IMG_NONE;
    img_stream *io = img_io(pimg);
    // The stream need not stand at offset 0. ftell gives a negative result for a pipe, which turns
    // on direct reading.
    io->base = ftell(stream);
    io->direct = io->base < 0;

    if (!set_filter(pimg, survey)) return open_fail(pimg, IMG_OUTOFMEMORY);
    Format format = format_from_name(fnm);
    // Bytes are looked at only when the name decides nothing, so a known text ending wins over the
    // content.
    if (format == Format::unknown) format = format_from_content(io);
    img_errcode e = read_header(pimg, format, fnm);
    if (e != IMG_NONE) return open_fail(pimg, e);
    // The stream is left at the first item; the formats read with the C library's formatted
    // input read it directly from now on.
    img_stream_sync(io, pimg->version == kVersionPos || pimg->version == 0);
    return pimg;
}

img_format img_format_of(int version) {
    switch (version) {
        case kVersionPos: return IMG_FORMAT_POS;
        case kVersionPlt: return IMG_FORMAT_PLT;
        case kVersionCmapStations: return IMG_FORMAT_CMAP_STATIONS;
        case kVersionCmapShots: return IMG_FORMAT_CMAP_SHOTS;
        default: return IMG_FORMAT_3D;
    }
}

const char *img_text_endings(void) {
    // Built once from the table that format_from_name uses, so the two cannot disagree; being
    // static, it keeps the returned pointer valid.
    static const std::string endings = [] {
        std::string s;
        for (const NamedFormat &f : kNamedFormats) {
            if (!s.empty()) s += ' ';
            s += f.ending;
        }
        return s;
    }();
    return endings.c_str();
}

int img_name_is_text(const char *fnm) { return fnm && format_from_name(fnm) != Format::unknown; }

// Puts the reader back to its state just after opening. Returns 0 with img_errno set for a writing
// handle or a stream that cannot seek.
int img_rewind(img *pimg) {
    if (!pimg->fRead) {
        img_errno = IMG_WRITEERROR;
        return 0;
    }
    if (fseek(pimg->fh, pimg->start, SEEK_SET) != 0) {
        img_errno = IMG_READERROR;
        return 0;
    }
    clearerr(pimg->fh);
    img_stream *io = img_io(pimg);
    // The stream was moved by fseek, so buffered bytes and their offset no longer match it.
    img_stream_reset(io, pimg->start);
    io->state = 0;
    // An item still due from the last pass would otherwise be delivered first in the new one.
    pimg->pending = 0;
    img_errno = IMG_NONE;
    // Stored labels are changes to the one before, so a new pass must begin from an empty label.
    pimg->label_len = 0;
    pimg->label_buf[0] = '\0';
    pimg->label = pimg->label_buf;
    pimg->style = -1;
    // Every pass delivers the same items with the same dates.
    pimg->date1 = pimg->date2 = 0;
    pimg->opt_lookahead = 0;
    pimg->pt = img_point{0, 0, 0};
    return 1;
}

// Finishes, closes and frees in every case, even after an error; the handle is gone whatever the
// result. A null handle counts as closed.
int img_close(img *pimg) {
    if (!pimg) return 1;
    int result = 1;
    if (!pimg->fRead) {
        // The end of the data must be written before the error indicator is read below, so that
        // its failure is counted as well.
        if (pimg->fh) img_write_end(pimg);
        // A writer marks an item it could not store in pending.
        if (pimg->pending) result = 0;
    }
    if (pimg->fh) {
        img_stream *io = img_io(pimg);
        // A caller's stream is left at the next unread byte; an error met only by reading
        // ahead was never the reader's.
        if (pimg->fRead && !pimg->close_func) img_stream_sync(io, false);
        bool ahead = pimg->fRead && (io->state & kStreamAheadError);
        if (ferror(pimg->fh) && !ahead) result = 0;
        if (pimg->close_func && pimg->close_func(pimg->fh) != 0) result = 0;
    }
    // Set only on failure, so a clean close leaves an earlier reason in place. It reads fRead and
    // so must come before the release.
    if (!result) img_errno = pimg->fRead ? IMG_READERROR : IMG_WRITEERROR;
    release_handle(pimg);
    return result;
}
