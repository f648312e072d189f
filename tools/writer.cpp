#include "items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace survey {

Item capture(const img *pimg, int code, const img_point &p) {
    Item it;
    it.code = code;
    if (code == IMG_ITEM_MOVE || code == IMG_ITEM_LINE || code == IMG_ITEM_LABEL) it.p = p;
    if ((code == IMG_ITEM_LINE || code == IMG_ITEM_LABEL || code == IMG_ITEM_XSECT) && pimg->label)
        it.label = pimg->label;
    it.flags = pimg->flags;
    if (code == IMG_ITEM_LINE || code == IMG_ITEM_XSECT) {
        it.date1 = pimg->date1;
        it.date2 = pimg->date2;
    }
    if (code == IMG_ITEM_LINE) it.style = pimg->style;
    if (code == IMG_ITEM_XSECT || code == IMG_ITEM_LABEL) {
        it.l = pimg->l;
        it.r = pimg->r;
        it.u = pimg->u;
        it.d = pimg->d;
    }
    if (code == IMG_ITEM_ERROR_INFO) {
        it.n_legs = pimg->n_legs;
        it.length = pimg->length;
        it.E = pimg->E;
        it.H = pimg->H;
        it.V = pimg->V;
    }
    return it;
}

const char *kind_name(int code) {
    switch (code) {
    case IMG_ITEM_MOVE: return "move";
    case IMG_ITEM_LINE: return "leg";
    case IMG_ITEM_LABEL: return "station";
    case IMG_ITEM_XSECT: return "xsect";
    case IMG_ITEM_XSECT_END: return "xsect-end";
    case IMG_ITEM_ERROR_INFO: return "error";
    default: return "unknown";
    }
}

const char *kind_plural(int code) {
    switch (code) {
    case IMG_ITEM_MOVE: return "moves";
    case IMG_ITEM_LINE: return "legs";
    case IMG_ITEM_LABEL: return "stations";
    case IMG_ITEM_XSECT: return "cross-sections";
    case IMG_ITEM_XSECT_END: return "cross-section ends";
    case IMG_ITEM_ERROR_INFO: return "error records";
    default: return "unknown items";
    }
}

static std::string flag_words(int flags, const char *const names[], int nbits) {
    std::string out;
    for (int bit = 0; bit < 31; ++bit) {
        int mask = 1 << bit;
        if (!(flags & mask)) continue;
        if (!out.empty()) out += ',';
        if (bit < nbits && names[bit]) {
            out += names[bit];
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%02x", mask);
            out += buf;
        }
    }
    return out;
}

// The customary meanings of the flag bits in cave-survey programs; the library passes the
// bits through without meaning, so these are for people reading a dump.
std::string leg_flag_words(int flags) {
    static const char *const names[] = {"surface", "duplicate", "splay"};
    return flag_words(flags, names, 3);
}

std::string station_flag_words(int flags) {
    static const char *const names[] = {"surface", "underground", "entrance", "exported",
                                        "fixed",   "unnamed",     "wall"};
    return flag_words(flags, names, 7);
}

std::string open_error_words(img_errcode e) {
    switch (e) {
    case IMG_FILENOTFOUND: return "cannot open the file";
    case IMG_OUTOFMEMORY: return "out of memory";
    case IMG_BADFORMAT: return "not a survey file in any format this program reads";
    case IMG_READERROR: return "read error";
    case IMG_TOONEW: return "the file's format version is newer than this program reads";
    case IMG_DIRECTORY: return "is a directory";
    default: return "failed (error " + std::to_string(static_cast<int>(e)) + ")";
    }
}

std::string read_error_words(img_errcode e) {
    switch (e) {
    case IMG_BADFORMAT: return "damaged or truncated data";
    case IMG_READERROR: return "read error";
    case IMG_OUTOFMEMORY: return "out of memory";
    default: return open_error_words(e);
    }
}

std::string format_name(int version) {
    switch (version) {
    case 0: return "3D image, early text form v0.01";
    case 1: return "3D image, version 1 (Bv0.01)";
    case -1: return "station position list";
    case -2: return "Compass plot file";
    case -3: return "CMAP station list";
    case -4: return "CMAP shot list";
    default: return "3D image, version " + std::to_string(version);
    }
}

std::string iso_time(time_t t, bool date_only_at_midnight) {
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return "unknown";
    char buf[64];
    if (date_only_at_midnight && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0)
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    else
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

img *open_or_explain(const std::string &file, const char *survey, std::string &err) {
    std::error_code ec;
    // The library reads a directory as an empty file; say what it is instead.
    if (std::filesystem::is_directory(file, ec)) {
        err = file + ": is a directory";
        return nullptr;
    }
    if (!std::filesystem::exists(file, ec)) {
        err = file + ": no such file";
        return nullptr;
    }
    img *pimg = img_open_survey(file.c_str(), survey);
    if (!pimg) err = file + ": " + open_error_words(img_error());
    return pimg;
}

// ---- writing ----

ItemWriter::ItemWriter(img *out) : out_(out), version_(out->version) {}

static int leg_flag_mask(int version) {
    if (version >= 8) return 0x1f;
    if (version >= 2) return 0x3f;
    return 0;
}

void ItemWriter::write_xsect(const Item &it, bool last) {
    out_->date1 = it.date1;
    out_->date2 = it.date2;
    out_->l = it.l;
    out_->r = it.r;
    out_->u = it.u;
    out_->d = it.d;
    img_write_item(out_, IMG_ITEM_XSECT, last ? IMG_XSECT_FLAG_LAST : 0, it.label.c_str(), 0, 0, 0);
}

void ItemWriter::finish() {
    if (held_xsect_) write_xsect(*held_xsect_, false);
    held_xsect_.reset();
}

void ItemWriter::add(const Item &it) {
    if (it.code == IMG_ITEM_XSECT_END) {
        if (held_xsect_) {
            write_xsect(*held_xsect_, true);
            held_xsect_.reset();
        } else {
            ++losses_["cross-section ends"];
        }
        return;
    }
    finish();
    switch (it.code) {
    case IMG_ITEM_MOVE:
        img_write_item(out_, IMG_ITEM_MOVE, 0, nullptr, it.p.x, it.p.y, it.p.z);
        pen_ = it.p;
        pen_moved_ = false;
        break;
    case IMG_ITEM_LINE: {
        // A version 1 label moves the pen to the station; put it back so the leg starts where
        // it should.
        if (pen_moved_) img_write_item(out_, IMG_ITEM_MOVE, 0, nullptr, pen_.x, pen_.y, pen_.z);
        pen_moved_ = false;
        pen_ = it.p;
        int mask = leg_flag_mask(version_);
        if (it.flags & ~mask) ++losses_["leg flags"];
        bool dated = it.date1 != 0 || it.date2 != 0;
        if (dated && version_ < 4) ++losses_["leg dates"];
        if (it.style > 0 && version_ < 8) ++losses_["leg styles"];
        out_->date1 = it.date1;
        out_->date2 = it.date2;
        out_->style = it.style;
        img_write_item(out_, IMG_ITEM_LINE, it.flags & mask, it.label.c_str(), it.p.x, it.p.y,
                       it.p.z);
        break;
    }
    case IMG_ITEM_LABEL: {
        bool long_form = it.label.size() > 255 || it.label.find('\n') != std::string::npos;
        // Version 1 keeps a label on one line of at most 255 bytes, and neither early
        // version can carry an empty label: skip rather than write a record that misreads.
        if ((version_ == 1 && long_form) || (version_ <= 2 && it.label.empty())) {
            ++losses_["stations"];
            break;
        }
        int mask = version_ >= 8 ? 0x7f : version_ >= 3 ? 0x3f : version_ == 2 ? (long_form ? 0xff : 0x3f) : 0;
        if (it.flags & ~mask) ++losses_["station flags"];
        if (it.l >= 0 || it.r >= 0 || it.u >= 0 || it.d >= 0) ++losses_["station passage dimensions"];
        img_write_item(out_, IMG_ITEM_LABEL, it.flags & mask, it.label.c_str(), it.p.x, it.p.y,
                       it.p.z);
        if (version_ == 1) pen_moved_ = true;
        break;
    }
    case IMG_ITEM_XSECT:
        if (version_ < 5)
            ++losses_["cross-sections"];
        else
            held_xsect_ = it;
        break;
    case IMG_ITEM_ERROR_INFO:
        if (version_ < 3)
            ++losses_["error records"];
        else
            img_write_errors(out_, it.n_legs, it.length, it.E, it.H, it.V);
        break;
    default:
        break;
    }
}

// ---- files ----

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {}

AtomicOutput::~AtomicOutput() {
    if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
}

bool AtomicOutput::create(std::string &err) {
    std::filesystem::path t(target_);
    std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        err = target_ + ": cannot create: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    temp_ = buf.data();
    return true;
}

bool AtomicOutput::commit(std::string &err) {
    // mkstemp makes the file private; give it the mode a newly created file would have.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        err = target_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

bool set_header_date(const std::string &path, time_t when, std::string &err) {
    FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f) {
        err = path + ": cannot reopen: " + std::strerror(errno);
        return false;
    }
    // The header is the magic line, the version line, the title line and the date line.
    std::string head;
    long line_start[5] = {0, 0, 0, 0, 0};
    int lines = 0;
    int c;
    while (lines < 4 && (c = std::fgetc(f)) != EOF) {
        head += static_cast<char>(c);
        if (c == '\n') line_start[++lines] = static_cast<long>(head.size());
    }
    if (lines < 4) {
        std::fclose(f);
        err = path + ": no complete header to date";
        return false;
    }
    std::string vline = head.substr(line_start[1], line_start[2] - line_start[1] - 1);
    int version = (vline == "Bv0.01" || vline == "bv0.01") ? 1 : (vline.size() == 2 ? vline[1] - '0' : 0);
    char date[128];
    if (version >= 8) {
        std::snprintf(date, sizeof date, "@%" PRId64 "\n", static_cast<int64_t>(when));
    } else {
        struct tm tm {};
        gmtime_r(&when, &tm);
        std::strftime(date, sizeof date, "%a,%Y.%m.%d %H:%M:%S UTC\n", &tm);
    }
    std::string newline = date;
    long old_len = line_start[4] - line_start[3];
    bool ok = true;
    if (static_cast<long>(newline.size()) == old_len) {
        ok = std::fseek(f, line_start[3], SEEK_SET) == 0 &&
             std::fwrite(newline.data(), 1, newline.size(), f) == newline.size();
        ok = (std::fclose(f) == 0) && ok;
    } else {
        // A different length: copy the file with the new line into a sibling and swap it in.
        AtomicOutput copy(path);
        ok = copy.create(err);
        FILE *g = ok ? std::fopen(copy.temp_path().c_str(), "wb") : nullptr;
        if (g) {
            std::fwrite(head.data(), 1, line_start[3], g);
            std::fwrite(newline.data(), 1, newline.size(), g);
            char buf[1 << 16];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, g);
            ok = !std::ferror(f) && !std::ferror(g);
            ok = (std::fclose(g) == 0) && ok;
        } else {
            ok = false;
        }
        std::fclose(f);
        ok = ok && copy.commit(err);
    }
    if (!ok && err.empty()) err = path + ": cannot write the header date";
    return ok;
}

}  // namespace survey
