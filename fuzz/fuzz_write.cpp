// Fuzz target for the writer: items decoded from the input are written in every version 1 to 8
// and read back; what comes back must equal what was written, up to what the version cannot
// carry. Values are kept within the limits that the writer leaves to its callers (flags within
// their bits, styles 0 to 4, lengths in whole centimetres, dates on whole days that every dated
// version can hold, no newline in the header texts, version 1 labels of at most 255 bytes).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "img.h"

namespace {

// The input, taken a value at a time; past its end every value is 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    unsigned u8() { return p_ < end_ ? *p_++ : 0; }
    unsigned u16() { return u8() | u8() << 8; }
    int32_t i32() { return static_cast<int32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

enum Kind { kMove, kLeg, kStation, kXsect, kErrors, kDates, kStyle, kOtherCode, kKinds };

struct Op {
    Kind kind;
    int code = 0;  // kOtherCode: the code given to img_write_item
    int flags = 0;
    std::string label;
    int32_t cm[4] = {0, 0, 0, 0};  // a point, or the passage dimensions of a cross-section
    int32_t n_legs = 0;
    int32_t err[4] = {0, 0, 0, 0};  // length, E, H, V
    time_t date1 = 0, date2 = 0;
    int style = 0;
};

// Whole days whose seconds fit 32 bits (versions 4 to 6) and whose day numbers fit 16 bits.
time_t day(Input &in) { return static_cast<time_t>(static_cast<int16_t>(in.u16()) % 24856) * 86400; }

// Labels: fresh bytes, a prefix of the last label with more bytes after it (which the label
// compression of versions 3 to 8 works on), or a long one for the long length forms.
class Labels {
public:
    std::string next(Input &in) {
        unsigned mode = in.u8();
        std::string s;
        switch (mode % 4) {
            case 0: s = fresh(in, in.u8() % 24); break;
            case 1:
                s = last_.substr(0, in.u8() % (last_.size() + 1));
                s += fresh(in, in.u8() % 8);
                break;
            case 2: {
                size_t len = 200 + in.u16() * 2 % 70000;
                if (budget_ < len) len = budget_;
                budget_ -= len;
                std::string unit = fresh(in, 1 + in.u8() % 4);
                while (s.size() < len) s += unit;
                s.resize(len);
                break;
            }
            default:
                s = last_;
                if (!(mode & 4)) {
                    s += '.';
                    s += fresh(in, in.u8() % 4);
                }
                break;
        }
        last_ = s;
        return s;
    }

private:
    std::string last_;
    size_t budget_ = 1 << 20;  // bytes of long labels per input, to keep each run short

    static std::string fresh(Input &in, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            unsigned c = in.u8();
            s += static_cast<char>(c ? c : '.');  // no NUL in a C string; full stops are common
        }
        return s;
    }
};

std::vector<Op> decode(Input &in) {
    std::vector<Op> ops;
    Labels labels;
    while (!in.done() && ops.size() < 2000) {
        Op op;
        op.kind = static_cast<Kind>(in.u8() % kKinds);
        switch (op.kind) {
            case kMove:
                for (int i = 0; i < 3; ++i) op.cm[i] = in.i32();
                break;
            case kLeg:
            case kStation:
                op.flags = static_cast<int>(in.u8());
                op.label = labels.next(in);
                for (int i = 0; i < 3; ++i) op.cm[i] = in.i32();
                break;
            case kXsect:
                op.flags = static_cast<int>(in.u8());
                op.label = labels.next(in);
                for (int32_t &d : op.cm) {
                    unsigned form = in.u8();
                    // Not measured, narrow or wide.
                    d = form % 4 == 0 ? -static_cast<int32_t>(in.u8()) - 1 : form % 4 == 1 ? in.i32() : in.u16() % 32769;
                }
                break;
            case kErrors:
                op.n_legs = in.i32();
                for (int32_t &e : op.err) e = in.i32();
                break;
            case kDates:
                op.date1 = day(in);
                op.date2 = in.u8() % 2 ? op.date1 : day(in);
                break;
            case kStyle: op.style = static_cast<int>(in.u8() % 5); break;
            case kOtherCode: {
                static const int kCodes[] = {IMG_ITEM_BAD, IMG_ITEM_STOP, 2, IMG_ITEM_XSECT_END, IMG_ITEM_ERROR_INFO, 7, 99};
                op.code = kCodes[in.u8() % (sizeof kCodes / sizeof kCodes[0])];
                op.label = labels.next(in);
                break;
            }
            case kKinds: break;
        }
        ops.push_back(op);
    }
    return ops;
}

// Header texts: no line end and no NUL, which the header cannot hold.
std::string header_text(Input &in) {
    std::string s;
    for (unsigned n = in.u8() % 32; n > 0; --n) {
        unsigned c = in.u8();
        s += static_cast<char>(c == 0 || c == '\n' || c == '\r' ? ' ' : c);
    }
    return s;
}

struct Expect {
    int code;
    double p[3] = {0, 0, 0};
    bool point = false;
    int flags = 0;
    bool label_set = false;
    std::string label;
    time_t date1 = 0, date2 = 0;
    bool dates = false;
    int style = -1;
    bool style_set = false;
    double dims[4] = {0, 0, 0, 0};
    int32_t n_legs = 0;
    double err[4] = {0, 0, 0, 0};
};

[[noreturn]] void mismatch(int version, size_t item, const char *what) {
    fprintf(stderr, "fuzz_write: version %d, item %zu: %s\n", version, item, what);
    abort();
}

double metres(int32_t cm) { return cm / 100.0; }

// Writes the ops through a writing handle of the given version and closes it; fills want with
// what reading gives back.
void write_ops(img *w, int version, const std::vector<Op> &ops, std::vector<Expect> *want) {
    if (!w || w->version != version) abort();
    const bool v8 = version == 8;
    const int leg_mask = v8 ? 0x1f : 0x3f;
    const int stn_mask = v8 ? 0x7f : 0x3f;
    time_t date1 = 0, date2 = 0;
    int style = -1;
    for (const Op &op : ops) {
        Expect e{};
        e.code = -99;
        const size_t len = op.label.size();
        switch (op.kind) {
            case kMove:
                img_write_item(w, IMG_ITEM_MOVE, 0, nullptr, metres(op.cm[0]), metres(op.cm[1]), metres(op.cm[2]));
                e.code = IMG_ITEM_MOVE;
                e.point = true;
                break;
            case kLeg: {
                const int flags = version <= 2 ? op.flags : op.flags & leg_mask;
                w->date1 = date1;
                w->date2 = date2;
                w->style = style;
                img_write_item(w, IMG_ITEM_LINE, flags, op.label.c_str(), metres(op.cm[0]), metres(op.cm[1]),
                               metres(op.cm[2]));
                e.code = IMG_ITEM_LINE;
                e.point = true;
                e.flags = version == 1 ? 0 : flags & leg_mask;
                e.label_set = version >= 3;
                e.label = op.label;
                e.dates = true;
                if (version >= 4) {
                    e.date1 = date1;
                    e.date2 = date2;
                }
                e.style_set = true;
                if (v8) e.style = style;
                break;
            }
            case kStation: {
                // Version 1 label lines hold at most 255 bytes with no newline, and an escaped
                // leading backslash only below that length.
                if (version == 1 &&
                    (len > 255 || op.label.find('\n') != std::string::npos || (len == 255 && op.label[0] == '\\')))
                    break;
                const int flags = version <= 2 ? op.flags : op.flags & stn_mask;
                img_write_item(w, IMG_ITEM_LABEL, flags, op.label.c_str(), metres(op.cm[0]), metres(op.cm[1]),
                               metres(op.cm[2]));
                // Versions 1 and 2 cannot carry an empty label and write none.
                if (version <= 2 && len == 0) break;
                e.code = IMG_ITEM_LABEL;
                e.point = true;
                e.label_set = true;
                e.label = op.label;
                if (version == 1) {
                    e.flags = 0x02;
                } else if (version == 2) {
                    e.flags = len > 255 || op.label.find('\n') != std::string::npos ? flags & 0xff : flags & 0x3f;
                } else {
                    e.flags = flags;
                }
                break;
            }
            case kXsect: {
                w->date1 = date1;
                w->date2 = date2;
                w->l = metres(op.cm[0]);
                w->r = metres(op.cm[1]);
                w->u = metres(op.cm[2]);
                w->d = metres(op.cm[3]);
                img_write_item(w, IMG_ITEM_XSECT, op.flags, op.label.c_str(), 0, 0, 0);
                if (version < 5) break;
                e.code = IMG_ITEM_XSECT;
                e.label_set = true;
                e.label = op.label;
                e.dates = true;
                e.date1 = date1;
                e.date2 = date2;
                for (int i = 0; i < 4; ++i) e.dims[i] = op.cm[i] < 0 ? -0.01 : metres(op.cm[i]);
                break;
            }
            case kErrors:
                img_write_errors(w, op.n_legs, metres(op.err[0]), metres(op.err[1]), metres(op.err[2]),
                                 metres(op.err[3]));
                if (version < 3) break;
                e.code = IMG_ITEM_ERROR_INFO;
                e.n_legs = op.n_legs;
                for (int i = 0; i < 4; ++i) e.err[i] = metres(op.err[i]);
                break;
            case kDates:
                date1 = op.date1;
                date2 = op.date2;
                break;
            case kStyle: style = op.style; break;
            case kOtherCode:
                img_write_item(w, op.code, op.flags, op.label.c_str(), 1, 2, 3);
                break;
            case kKinds: break;
        }
        if (e.code == -99) continue;
        for (int i = 0; i < 3; ++i) e.p[i] = metres(op.cm[i]);
        want->push_back(e);
        if (e.code == IMG_ITEM_XSECT && (op.flags & IMG_XSECT_FLAG_LAST)) {
            Expect end{};
            end.code = IMG_ITEM_XSECT_END;
            want->push_back(end);
        }
    }
    if (img_close(w) != 1) mismatch(version, 0, "img_close failed");
}

// The file that the library opens itself lies in a private folder, made once and removed at exit.
std::string g_folder;

const std::string &file_path() {
    static const std::string path = [] {
        const char *tmp = getenv("TMPDIR");
        g_folder = tmp && *tmp ? tmp : "/tmp";
        g_folder += "/fuzz_write.XXXXXX";
        if (!mkdtemp(g_folder.data())) abort();
        atexit([] { rmdir(g_folder.c_str()); });
        return g_folder + "/out.3d";
    }();
    return path;
}

// A file less the text of its date line (the fourth line), which tells the second it was written.
std::string without_date(const std::string &file) {
    size_t start = 0;
    for (int line = 0; line < 3; ++line) {
        start = file.find('\n', start);
        if (start == std::string::npos) abort();
        ++start;
    }
    const size_t end = file.find('\n', start);
    if (end == std::string::npos) abort();
    std::string rest = file.substr(0, start);
    rest.append(file, end, std::string::npos);
    return rest;
}

// Writes the ops in one version to a caller's stream and, when asked, to a file the library opens
// itself (which goes through a buffer of the library's own); both must give the same bytes but
// for the date line. Returns the file and fills want with what reading gives back.
std::string write_version(int version, const std::string &title, const std::string &cs, int hflags,
                          const std::vector<Op> &ops, bool also_own_file, std::vector<Expect> *want) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    if (!out) abort();
    img_output_version = static_cast<unsigned>(version);
    img *w = img_write_stream(out, nullptr, title.c_str(), cs.c_str(), hflags);
    img_output_version = 8;
    write_ops(w, version, ops, want);
    if (fclose(out) != 0) abort();
    std::string file(buf, size);
    free(buf);
    if (!also_own_file) return file;

    const std::string &path = file_path();
    img_output_version = static_cast<unsigned>(version);
    w = img_open_write_cs(path.c_str(), title.c_str(), cs.c_str(), hflags);
    img_output_version = 8;
    std::vector<Expect> unused;
    write_ops(w, version, ops, &unused);
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) abort();
    std::string own;
    char block[65536];
    for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;) own.append(block, n);
    if (ferror(in)) abort();
    fclose(in);
    remove(path.c_str());
    if (without_date(own) != without_date(file)) mismatch(version, 0, "a file the library opens differs from the same items written to a stream");
    return file;
}

void check_version(int version, const std::string &title, const std::string &cs, int hflags,
                   const std::vector<Op> &ops, bool also_own_file) {
    std::vector<Expect> want;
    std::string file = write_version(version, title, cs, hflags, ops, also_own_file, &want);
    FILE *in = fmemopen(file.data(), file.size(), "rb");
    if (!in) abort();
    img *r = img_read_stream_survey(in, fclose, "fuzz.3d", nullptr);
    if (!r) mismatch(version, 0, "the file does not open");
    if (r->version != version) mismatch(version, 0, "version");

    const bool extended = (hflags & IMG_FLAG_EXTENDED_ELEVATION) != 0;
    if (version == 8) {
        if (title != r->title) mismatch(version, 0, "title");
        if (cs.empty() ? r->cs != nullptr : !r->cs || cs != r->cs) mismatch(version, 0, "coordinate system");
    } else {
        // A title that ends in the extended-elevation mark is taken for the mark, and an empty
        // one cannot carry the mark (a line of the mark alone is a title).
        constexpr char kMark[] = " (extended)";
        const size_t n = sizeof kMark - 1;
        const bool ends_in_mark = title.size() > n && title.compare(title.size() - n, n, kMark) == 0;
        if (!ends_in_mark && !(title.empty() && extended)) {
            if (title != r->title) mismatch(version, 0, "title");
            if (r->is_extended_elevation != (extended ? 1 : 0)) mismatch(version, 0, "extended elevation");
        }
        if (r->cs) mismatch(version, 0, "a coordinate system in a version without one");
    }
    if (version == 8 && r->is_extended_elevation != (extended ? 1 : 0)) mismatch(version, 0, "extended elevation");

    for (size_t i = 0; i <= want.size(); ++i) {
        img_point p{-1e9, -1e9, -1e9};
        int code = img_read_item(r, &p);
        if (i == want.size()) {
            if (code != IMG_ITEM_STOP) mismatch(version, i, "more items than were written");
            break;
        }
        const Expect &e = want[i];
        if (code != e.code) {
            char what[96];
            snprintf(what, sizeof what, "code %d, written %d (img_errno %d)", code, e.code, static_cast<int>(img_errno));
            mismatch(version, i, what);
        }
        if (e.point && (p.x != e.p[0] || p.y != e.p[1] || p.z != e.p[2])) mismatch(version, i, "point");
        if (r->flags != e.flags) mismatch(version, i, "flags");
        if (e.label_set && (!r->label || e.label != r->label)) mismatch(version, i, "label");
        if (e.dates && (r->date1 != e.date1 || r->date2 != e.date2)) mismatch(version, i, "dates");
        if (e.style_set && r->style != e.style) mismatch(version, i, "style");
        if (code == IMG_ITEM_XSECT &&
            (r->l != e.dims[0] || r->r != e.dims[1] || r->u != e.dims[2] || r->d != e.dims[3]))
            mismatch(version, i, "passage dimensions");
        if (code == IMG_ITEM_ERROR_INFO &&
            (r->n_legs != e.n_legs || r->length != e.err[0] || r->E != e.err[1] || r->H != e.err[2] || r->V != e.err[3]))
            mismatch(version, i, "error information");
    }
    if (img_close(r) != 1) mismatch(version, want.size(), "img_close of the reading handle failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    const int hflags = static_cast<int>(in.u8());
    const std::string title = header_text(in);
    const std::string cs = header_text(in);
    const std::vector<Op> ops = decode(in);
    // The library's own file is written in version 8, whose buffered paths are the most, and in
    // one other version picked by the input, which keeps each run close to the stream-only cost.
    const int other = 1 + static_cast<int>(size % 7);
    for (int version = 1; version <= 8; ++version)
        check_version(version, title, cs, hflags, ops, version == 8 || version == other);
    return 0;
}
