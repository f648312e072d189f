// Helpers for building survey files from bytes in the library tests.
#ifndef VORDA_TESTUTIL_H
#define VORDA_TESTUTIL_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "img.h"

namespace testutil {

inline std::string le16(int v) {
    uint16_t u = static_cast<uint16_t>(v);
    return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

inline std::string le32(int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xff);
    return s;
}

// Three coordinates in centimetres.
inline std::string coord(int32_t x, int32_t y, int32_t z) { return le32(x) + le32(y) + le32(z); }

inline std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Header of a binary image: magic, version line, title line, date line (and the
// version 8 flags byte).
inline std::string header(int version, const std::string &title = "cave",
                          const std::string &date = "@0", int flags = 0) {
    std::string h = "Zolmet 3D Image File\n";
    h += 'v';
    h += std::to_string(version);
    h += '\n';
    h += title;
    h += '\n';
    h += date;
    h += '\n';
    if (version == 8) h += static_cast<char>(flags);
    return h;
}

// A real (seekable) temporary stream holding the bytes, positioned at the start.
inline FILE *stream_of(const std::string &data) {
    FILE *f = tmpfile();
    if (!f) return nullptr;
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    rewind(f);
    return f;
}

inline img *open_bytes(const std::string &data, const char *fnm = "test.3d",
                       const char *survey = nullptr) {
    return img_read_stream_survey(stream_of(data), fclose, fnm, survey);
}

struct Item {
    int code = 0;
    img_point p{0, 0, 0};
    std::string label;
    int flags = 0;
};

// Reads every item up to and including IMG_ITEM_STOP or IMG_ITEM_BAD (or max items).
inline std::vector<Item> read_all(img *pimg, size_t max = 1000000) {
    std::vector<Item> items;
    while (items.size() < max) {
        Item it;
        it.code = img_read_item(pimg, &it.p);
        if (it.code >= 0) {
            it.label = pimg->label ? pimg->label : "";
            it.flags = pimg->flags;
        }
        items.push_back(it);
        if (it.code < 0) break;
    }
    return items;
}

inline std::vector<int> codes(const std::vector<Item> &items) {
    std::vector<int> c;
    for (const auto &it : items) c.push_back(it.code);
    return c;
}

// Folder of real survey files written by other programs, or empty when it is absent.
inline std::filesystem::path realdata() {
    const char *env = std::getenv("VORDA_REALDATA");
    std::filesystem::path p = env ? env :
#ifdef VORDA_REALDATA_DEFAULT
        VORDA_REALDATA_DEFAULT;
#else
        "";
#endif
    std::error_code ec;
    if (p.empty() || !std::filesystem::is_directory(p, ec)) return {};
    return p;
}

// A stream over data whose reads fail with EIO once fail_at bytes have been delivered.
struct FailingStream {
    std::string data;
    size_t fail_at;
    size_t pos = 0;
};

inline FILE *failing_stream(FailingStream *f) {
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buf, size_t size) -> ssize_t {
        auto *s = static_cast<FailingStream *>(cookie);
        if (s->pos >= s->fail_at) {
            errno = EIO;
            return -1;
        }
        size_t n = std::min({size, s->fail_at - s->pos, s->data.size() - std::min(s->pos, s->data.size())});
        memcpy(buf, s->data.data() + s->pos, n);
        s->pos += n;
        return static_cast<ssize_t>(n);
    };
    io.seek = [](void *cookie, off64_t *off, int whence) -> int {
        auto *s = static_cast<FailingStream *>(cookie);
        off64_t base = whence == SEEK_SET ? 0
                       : whence == SEEK_CUR ? static_cast<off64_t>(s->pos)
                                            : static_cast<off64_t>(s->data.size());
        if (base + *off < 0) return -1;
        s->pos = static_cast<size_t>(base + *off);
        *off = base + *off;
        return 0;
    };
    io.close = [](void *) { return 0; };
    return fopencookie(f, "rb", io);
}

// One line per item, with the fields that matter for its kind. Only cross-sections (and the end
// that one outside a survey filter gives) may carry dimensions; any other item that does is
// marked. Moves show their label where the caller asks (version 8 gives deferred moves one).
inline std::string describe_item(const img *pimg, int code, const img_point &p, bool move_label) {
    char buf[512];
    const char *lab = pimg->label ? pimg->label : "";
    switch (code) {
        case IMG_ITEM_BAD: snprintf(buf, sizeof buf, "BAD %d", int(img_errno)); break;
        case IMG_ITEM_STOP: snprintf(buf, sizeof buf, "STOP"); break;
        case IMG_ITEM_MOVE:
            if (move_label) {
                snprintf(buf, sizeof buf, "MOVE %.2f %.2f %.2f '%s'", p.x, p.y, p.z, lab);
            } else {
                snprintf(buf, sizeof buf, "MOVE %.2f %.2f %.2f", p.x, p.y, p.z);
            }
            break;
        case IMG_ITEM_LINE:
            snprintf(buf, sizeof buf, "LINE %.2f %.2f %.2f '%s' f%d", p.x, p.y, p.z, lab, pimg->flags);
            break;
        case IMG_ITEM_LABEL:
            snprintf(buf, sizeof buf, "LABEL %.2f %.2f %.2f '%s' f%d", p.x, p.y, p.z, lab, pimg->flags);
            break;
        case IMG_ITEM_XSECT:
            snprintf(buf, sizeof buf, "XSECT '%s' f%d %.2f %.2f %.2f %.2f", lab, pimg->flags, pimg->l,
                     pimg->r, pimg->u, pimg->d);
            break;
        case IMG_ITEM_XSECT_END: snprintf(buf, sizeof buf, "XEND"); break;
        case IMG_ITEM_ERROR_INFO:
            snprintf(buf, sizeof buf, "ERR %d %.2f %.2f %.2f %.2f", pimg->n_legs, pimg->length, pimg->E,
                     pimg->H, pimg->V);
            break;
        default: snprintf(buf, sizeof buf, "code %d", code); break;
    }
    if (code >= 0 && code != IMG_ITEM_XSECT && code != IMG_ITEM_XSECT_END &&
        (pimg->l != -1.0 || pimg->r != -1.0 || pimg->u != -1.0 || pimg->d != -1.0))
        return std::string(buf) + " with dimensions";
    return buf;
}

// Reads up to max items, through the first IMG_ITEM_STOP or IMG_ITEM_BAD, one line each.
inline std::vector<std::string> trace_items(img *pimg, bool move_label, size_t max = 1000) {
    std::vector<std::string> out;
    while (out.size() < max) {
        img_point p{-99, -99, -99};
        int code = img_read_item(pimg, &p);
        out.push_back(describe_item(pimg, code, p, move_label));
        if (code < 0) break;
    }
    return out;
}

}  // namespace testutil

#endif
