#include "writer.h"

#include "model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace survey {

namespace {

// Every field but the label.
void AssignFields(Item &out, const model::Item &it) {
    out.code = it.code;
    out.p = it.p;
    out.flags = it.flags;
    out.date1 = it.date1, out.date2 = it.date2;
    out.style = it.style;
    out.l = it.l, out.r = it.r, out.u = it.u, out.d = it.d;
    out.n_legs = it.nLegs;
    out.length = it.length, out.E = it.E, out.H = it.H, out.V = it.V;
}

}  // namespace

void Assign(Item &out, const model::Item &it) {
    AssignFields(out, it);
    out.label.assign(it.label);
}

Item ItemOf(const model::Item &it) {
    Item out;
    Assign(out, it);
    return out;
}

// ---- writing ----

ItemWriter::ItemWriter(img *out) : out_(out), version_(out->version) {}

static int legFlagMask(int version) {
    if (version >= 8) return 0x1f;
    if (version >= 2) return 0x3f;
    return 0;
}

void ItemWriter::writeXsect(const Item &it, bool last) {
    out_->date1 = it.date1;
    out_->date2 = it.date2;
    out_->l = it.l;
    out_->r = it.r;
    out_->u = it.u;
    out_->d = it.d;
    img_write_item(out_, IMG_ITEM_XSECT, last ? IMG_XSECT_FLAG_LAST : 0, it.label.c_str(), 0, 0, 0);
}

void ItemWriter::finish() {
    if (heldXsect_) writeXsect(*heldXsect_, false);
    heldXsect_.reset();
}

void ItemWriter::add(const model::Item &it) {
    // The label is written from the reader's buffer, where it ends in a NUL, rather than
    // copied, so that a huge one is not held twice; a cross-section, which is held back until
    // the next item, keeps a copy.
    AssignFields(scratch_, it);
    if (it.code == IMG_ITEM_XSECT) scratch_.label.assign(it.label);
    write(scratch_, it.code == IMG_ITEM_XSECT ? std::string_view(scratch_.label) : it.label);
}

void ItemWriter::add(const Item &it) { write(it, it.label); }

void ItemWriter::write(const Item &it, std::string_view label) {
    const char *labelText = label.data() ? label.data() : "";
    if (it.code == IMG_ITEM_XSECT_END) {
        if (heldXsect_) {
            writeXsect(*heldXsect_, true);
            heldXsect_.reset();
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
        penMoved_ = false;
        break;
    case IMG_ITEM_LINE: {
        // A version 1 label moves the pen to the station; put it back so the leg starts where
        // it should.
        if (penMoved_) img_write_item(out_, IMG_ITEM_MOVE, 0, nullptr, pen_.x, pen_.y, pen_.z);
        penMoved_ = false;
        pen_ = it.p;
        int mask = legFlagMask(version_);
        if (it.flags & ~mask) ++losses_["leg flags"];
        bool dated = it.date1 != 0 || it.date2 != 0;
        if (dated && version_ < 4) ++losses_["leg dates"];
        if (it.style > 0 && version_ < 8) ++losses_["leg styles"];
        // Versions 1 and 2 hold no label on a leg: it reads back as the survey's root.
        if (version_ <= 2 && !label.empty()) ++losses_["leg labels"];
        out_->date1 = it.date1;
        out_->date2 = it.date2;
        out_->style = it.style;
        img_write_item(out_, IMG_ITEM_LINE, it.flags & mask, labelText, it.p.x, it.p.y, it.p.z);
        break;
    }
    case IMG_ITEM_LABEL: {
        bool longForm = label.size() > 255 || label.find('\n') != std::string_view::npos;
        // Version 1 keeps a label on one line of at most 255 bytes, and neither early
        // version can carry an empty label: skip rather than write a record that misreads.
        if ((version_ == 1 && longForm) || (version_ <= 2 && label.empty())) {
            ++losses_["stations"];
            break;
        }
        int mask = version_ >= 8 ? 0x7f : version_ >= 3 ? 0x3f : version_ == 2 ? (longForm ? 0xff : 0x3f) : 0;
        if (it.flags & ~mask) ++losses_["station flags"];
        if (it.l >= 0 || it.r >= 0 || it.u >= 0 || it.d >= 0) ++losses_["station passage dimensions"];
        img_write_item(out_, IMG_ITEM_LABEL, it.flags & mask, labelText, it.p.x, it.p.y, it.p.z);
        if (version_ == 1) penMoved_ = true;
        break;
    }
    case IMG_ITEM_XSECT:
        if (version_ < 5)
            ++losses_["cross-sections"];
        else
            heldXsect_ = it;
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

// ---- header dates ----

namespace {

// The date line for a header of the version, with its newline.
std::string dateLine(int version, time_t when) {
    char date[128];
    if (version >= 8) {
        std::snprintf(date, sizeof date, "@%" PRId64 "\n", static_cast<int64_t>(when));
    } else {
        struct tm tm {};
        gmtime_r(&when, &tm);
        std::strftime(date, sizeof date, "%a,%Y.%m.%d %H:%M:%S UTC\n", &tm);
    }
    return date;
}

int versionOfLine(const std::string &vline) {
    if (vline == "Bv0.01" || vline == "bv0.01") return 1;
    return vline.size() == 2 ? vline[1] - '0' : 0;
}

// The header is the magic line, the version line, the title line and the date line.
// The header is the magic line, the version line, the title line and the date line. Bytes
// pass through as they come (the title line may hold a coordinate system of any length); only
// the version line is kept, to choose the date's form, and the date line is replaced.
struct Dater {
    FILE *under;
    time_t when;
    int line = 0;         // of the header, counted from 0; 4 once past the date line
    std::string version;  // the version line, at most a few bytes of it
    bool dated = false;   // the new date line is written
};

ssize_t daterWrite(void *cookie, const char *buf, size_t size) {
    Dater *d = static_cast<Dater *>(cookie);
    size_t used = 0;
    while (used < size && d->line < 4) {
        const char *nl = static_cast<const char *>(std::memchr(buf + used, '\n', size - used));
        size_t end = nl ? static_cast<size_t>(nl - buf) + 1 : size;
        if (d->line == 3) {
            // The old date line is dropped.
            if (!d->dated) {
                std::string date = dateLine(versionOfLine(d->version), d->when);
                if (std::fwrite(date.data(), 1, date.size(), d->under) != date.size()) return -1;
                d->dated = true;
            }
        } else {
            if (d->line == 1 && d->version.size() < 16) d->version.append(buf + used, std::min<size_t>(end - used - (nl ? 1 : 0), 16));
            if (std::fwrite(buf + used, 1, end - used, d->under) != end - used) return -1;
        }
        used = end;
        if (nl) ++d->line;
    }
    if (used < size && std::fwrite(buf + used, 1, size - used, d->under) != size - used) return -1;
    return static_cast<ssize_t>(size);
}

int daterClose(void *cookie) {
    Dater *d = static_cast<Dater *>(cookie);
    delete d;
    return 0;
}

}  // namespace

FILE *DatedHeaderStream(FILE *under, time_t when) {
    cookie_io_functions_t io{};
    io.write = daterWrite;
    io.close = daterClose;
    Dater *d = new Dater{under, when, 0, {}, false};
    FILE *f = fopencookie(d, "w", io);
    if (!f) {
        delete d;
        return nullptr;
    }
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
}

bool SetHeaderDate(const std::string &path, time_t when, std::string &err) {
    FILE *f = std::fopen(path.c_str(), "r+b");
    if (!f) {
        err = path + ": cannot reopen: " + std::strerror(errno);
        return false;
    }
    // The header is the magic line, the version line, the title line and the date line.
    std::string head;
    long lineStart[5] = {0, 0, 0, 0, 0};
    int lines = 0;
    int c;
    while (lines < 4 && (c = std::fgetc(f)) != EOF) {
        head += static_cast<char>(c);
        if (c == '\n') lineStart[++lines] = static_cast<long>(head.size());
    }
    if (lines < 4) {
        std::fclose(f);
        err = path + ": no complete header to date";
        return false;
    }
    std::string newline = dateLine(versionOfLine(head.substr(lineStart[1], lineStart[2] - lineStart[1] - 1)), when);
    long oldLen = lineStart[4] - lineStart[3];
    bool ok = true;
    if (static_cast<long>(newline.size()) == oldLen) {
        ok = std::fseek(f, lineStart[3], SEEK_SET) == 0 &&
             std::fwrite(newline.data(), 1, newline.size(), f) == newline.size();
    } else {
        // A different length: the rest of the file moves, so it is rewritten from the date on.
        std::string rest;
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) rest.append(buf, n);
        ok = !std::ferror(f) && std::fseek(f, lineStart[3], SEEK_SET) == 0 &&
             std::fwrite(newline.data(), 1, newline.size(), f) == newline.size() &&
             std::fwrite(rest.data(), 1, rest.size(), f) == rest.size() && std::fflush(f) == 0 &&
             ::ftruncate(fileno(f), lineStart[3] + static_cast<long>(newline.size() + rest.size())) == 0;
    }
    ok = (std::fclose(f) == 0) && ok;
    if (!ok && err.empty()) err = path + ": cannot write the header date";
    return ok;
}

}  // namespace survey
