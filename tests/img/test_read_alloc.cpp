// Reading allocates nothing per item: after the first few items of a large file, no call of the
// allocator at all until the end. A label whose buffer cannot grow is left whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "img.h"
#include "testutil.h"

using namespace testutil;

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
inline void count_one() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#ifdef VORDA_ASAN
// The sanitizer owns the allocator and reports each allocation to a hook.
#include <sanitizer/allocator_interface.h>

namespace {
void on_malloc(const volatile void *, size_t) { count_one(); }
void on_free(const volatile void *) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
// A counting allocator for the whole test program, over the C library's own. C++ new goes
// through malloc, so it is counted too.
namespace {
// Blocks of this size or more are refused.
std::atomic<size_t> refuse_from{SIZE_MAX};
inline bool refused(size_t n) { return n >= refuse_from.load(std::memory_order_relaxed); }
}  // namespace

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
    count_one();
    return refused(n) ? nullptr : __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    count_one();
    return size && refused(n * size) ? nullptr : __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    count_one();
    return refused(n) ? nullptr : __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace {

size_t common_prefix(const std::string &a, const std::string &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

std::string v8_delta(const std::string &prev, const std::string &next) {
    size_t c = common_prefix(prev, next);
    size_t del = prev.size() - c, add = next.size() - c;
    std::string out;
    if (del <= 15 && add <= 15 && (del || add)) {
        out += static_cast<char>(del << 4 | add);
    } else {
        out += '\0';
        // A count below 0xff in one byte, else 0xff and four bytes.
        for (size_t n : {del, add}) {
            if (n < 0xff) {
                out += static_cast<char>(n);
            } else {
                out += '\xff';
                out += le32(static_cast<int64_t>(n));
            }
        }
    }
    return out + next.substr(c);
}

// Versions 3 to 7: the trim (before the opcode), the opcode and the label field taking prev to next.
std::string v3_record(int opcode, const std::string &prev, const std::string &next) {
    size_t c = common_prefix(prev, next);
    std::string out;
    if (c == 0 || prev.size() - c > 16) {
        if (!prev.empty()) out += '\0';
        c = 0;
    } else if (prev.size() > c) {
        out += static_cast<char>(0x0f + (prev.size() - c));
    }
    out += static_cast<char>(opcode);
    const std::string tail = next.substr(c);
    if (tail.size() <= 253) return out + static_cast<char>(tail.size()) + tail;
    return out + "\xfe" + le16(static_cast<int>(tail.size() - 254)) + tail;
}

// About n items of every common kind, with a long label early on.
std::string big_body(int version, int n) {
    std::string body, prev;
    const bool v8 = version == 8;
    // A record that carries a label: v8 opcode and delta, or v3 trim, opcode and field.
    auto rec = [&](int v8_op, int v3_op, const std::string &next) {
        std::string s;
        if (v8) {
            s = bytes({v8_op});
            s += v8_delta(prev, next);
        } else {
            s = v3_record(v3_op, prev, next);
        }
        prev = next;
        return s;
    };
    int items = 0;
    for (int i = 0; items < n; ++i) {
        const std::string survey = (i % 3 ? "north.s" : "south.s") + std::to_string(i / 50);
        const std::string stn = survey + "." + std::to_string(i % 50) + (i == 2 ? std::string(400, 'z') : "");
        const std::string c = coord(i, -i, i * 7);
        if (i % 40 == 0) {
            body += v8 ? bytes({0x11}) + le16(30000 + i % 1000) : version == 7 ? bytes({0x20}) + le16(30000) :
                                                                                  bytes({0x20}) + le32(i);
        }
        if (v8 && i % 25 == 0) body += bytes({1 + (i / 25) % 4});  // styles 1 to 4
        body += rec(0x41, 0x81, survey) + c;  // leg
        body += rec(0x80, 0x40, stn) + c;     // station
        items += 2;
        if (i % 10 == 0) {  // a run of cross-sections
            body += rec(0x30, 0x30, stn) + le16(1) + le16(2) + le16(3) + le16(4);
            body += rec(0x33, 0x33, stn) + le32(1) + le32(2) + le32(3) + le32(4);
            items += 3;
        }
        if (i % 100 == 0) {
            body += bytes({v8 ? 0x1f : 0x22}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5);
            ++items;
        }
    }
    return body + bytes({0x00, 0x00});
}

}  // namespace

TEST(ReadAlloc, NoAllocationAfterTheFirstItems) {
#ifdef VORDA_ASAN
    ASSERT_NE(hooks_installed, 0);
#endif
    for (int version : {8, 7, 3}) {
        const std::string file = header(version) + big_body(version, 100000);
        for (const char *survey : {static_cast<const char *>(nullptr), "north"}) {
            img *pimg = open_bytes(file, "big.3d", survey);
            ASSERT_NE(pimg, nullptr);
            img_point p;
            long n = 0;
            int code = 0;
            while (n < 10 && (code = img_read_item(pimg, &p)) >= 0) ++n;
            ASSERT_GE(code, 0) << "version " << version << (survey ? " filtered" : "") << ": error " << img_errno << " at item " << n;
            allocations = 0;
            counting = true;
            while ((code = img_read_item(pimg, &p)) >= 0) ++n;
            counting = false;
            EXPECT_EQ(code, IMG_ITEM_STOP) << "version " << version << ": error " << img_errno;
            EXPECT_EQ(allocations.load(), 0) << "version " << version;
            if (!survey) {
                EXPECT_GE(n, 100000) << "version " << version;
            }
            img_close(pimg);
        }
    }
}

// When the label buffer cannot grow, the label read before stays whole and terminated, short
// labels (grown in one step) and long ones (grown as their bytes arrive) alike.
TEST(ReadAlloc, LabelKeptWhenItsBufferCannotGrow) {
#ifdef VORDA_ASAN
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
#else
    const std::string z300(300, 'Z'), z200k(200000, 'Z');
    const std::string c = coord(1, 2, 3);
    struct Case {
        const char *what;
        std::string file;
        const char *name;
        const char *label;  // held after the first item
        size_t refuse;
    } cases[] = {
        {"v5 append 300", header(5) + bytes({0x40, 3}) + "abc" + c + bytes({0x40, 0xfe}) + le16(46) + z300 + c,
         "a.3d", "abc", 258},
        {"v8 delete 1 add 300", header(8) + bytes({0x80, 0x03}) + "abc" + c + bytes({0x80, 0, 1, 0xff}) + le32(300) + z300 + c,
         "a.3d", "abc", 258},
        {"v5 append 200000", header(5) + bytes({0x40, 3}) + "abc" + c + bytes({0x40, 0xff}) + le32(200000) + z200k + c,
         "a.3d", "abc", 100000},
        {"v8 add 200000", header(8) + bytes({0x80, 0x03}) + "abc" + c + bytes({0x80, 0, 0, 0xff}) + le32(200000) + z200k + c,
         "a.3d", "abc", 100000},
        {"v8 delete 2 add 200000", header(8) + bytes({0x80, 0x06}) + "abcdef" + c + bytes({0x80, 0, 2, 0xff}) +
         le32(200000) + z200k + c, "a.3d", "abcdef", 100000},
        {"position list name of 300", "(1,2,3) abc\n(1,2,3) " + z300 + "\n", "a.pos", "abc", 258},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        img *pimg = open_bytes(k.file, k.name);
        ASSERT_NE(pimg, nullptr);
        img_point p;
        ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LABEL);
        ASSERT_STREQ(pimg->label, k.label);
        refuse_from = k.refuse;
        int code = img_read_item(pimg, &p);
        refuse_from = SIZE_MAX;
        EXPECT_EQ(code, IMG_ITEM_BAD);
        EXPECT_EQ(img_errno, IMG_OUTOFMEMORY);
        // The text reader empties its label before it reads the next name.
        const std::string held = pimg->version == -1 ? "" : k.label;
        ASSERT_LT(pimg->label_len, pimg->buf_len);
        EXPECT_EQ(pimg->label_len, held.size());
        EXPECT_EQ(std::string(pimg->label_buf, pimg->label_len + 1), held + '\0');
        img_close(pimg);
    }
#endif
}
