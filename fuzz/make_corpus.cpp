// Writes small seed files for the fuzz targets: fuzz_make_corpus READ_DIR [WRITE_DIR]. The reader's
// seeds are survey files; the writer's are inputs in fuzz_write's own encoding of items.
#include <cstdio>
#include <string>

#include "testutil.h"

using namespace testutil;

namespace {

// Stops the whole program on the first file that cannot be written, so a zero exit status means
// that the complete corpus exists. The folder must already be there; an existing seed of the same
// name is replaced.
void put(const std::string &dir, const std::string &name, const std::string &data) {
    const std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    // The result of fclose counts too, because buffered bytes may reach the disk only then and a
    // full disk would otherwise go unnoticed.
    if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "fuzz_make_corpus: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// The records depend on their order, since labels are stored as changes to the label before. In
// 0x7a ahead of "cave.upper" the low half, 10, is the length of the new text and the high half, 7,
// is the length of "south.x", the label it replaces. Inserting or moving a labelled record means
// recounting the ones after it.
std::string v8_records() {
    const std::string d16 = le16(1) + le16(-1) + le16(3) + le16(4);
    return bytes({0x02, 0x11}) + le16(30000) + bytes({0x12}) + le16(30000) + bytes({3, 0x13}) + le16(1) +
           le16(2) + bytes({0x10, 0x0f}) + coord(1, 2, 3) + bytes({0x41, 0x04}) + "cave" + coord(4, 5, 6) +
           bytes({0x62}) + coord(7, 8, 9) + bytes({0x40, 0x00, 0x04, 0xff}) + le32(7) + "south.x" +
           coord(1, 1, 1) + bytes({0x41, 0x7a}) + "cave.upper" + coord(2, 2, 2) + bytes({0xa0, 0x52}) + ".1" +
           coord(3, 3, 3) + bytes({0x80, 0x11}) + "2" + coord(4, 4, 4) + bytes({0x30, 0x11}) + "1" + d16 +
           bytes({0x33, 0x11}) + "2" + le32(1) + le32(2) + le32(3) + le32(4) + bytes({0x31, 0x77}) + "north.1" +
           d16 + bytes({0x1f}) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0x00, 0x00});
}

// Serves versions 3 to 7, which differ here only in how the dates are stored: 16-bit values in
// version 7, 32-bit ones in the rest.
std::string v3_records(int version) {
    const std::string d16 = le16(1) + le16(-1) + le16(3) + le16(4);
    std::string dates = bytes({0x24});
    if (version == 7)
        dates += bytes({0x20}) + le16(30000) + bytes({0x21}) + le16(30000) + bytes({3, 0x23}) + le16(1) + le16(2);
    else
        dates += bytes({0x20}) + le32(1) + bytes({0x21}) + le32(2) + le32(3);
    // With the full stop added below this makes a text of 21 bytes, which is the 0x15 written just
    // ahead of it; change both together.
    const std::string longname(20, 'a');
    return dates + bytes({0x0f}) + coord(1, 2, 3) + bytes({0x81, 0x04}) + "cave" + coord(4, 5, 6) +
           bytes({0x82, 0x00}) + coord(7, 8, 9) + bytes({0x00, 0x40, 0x07}) + "south.2" + coord(1, 1, 1) +
           bytes({0x10, 0x80, 0x01}) + "x" + coord(2, 2, 2) + bytes({0x00, 0x81, 0x0a}) + "cave.upper" +
           coord(3, 3, 3) + bytes({0x15, 0x63, 0x02}) + ".1" + coord(3, 3, 3) + bytes({0x10, 0x40, 0x01}) + "2" +
           coord(4, 4, 4) + bytes({0x10, 0x30, 0x01}) + "1" + d16 + bytes({0x10, 0x33, 0x15}) + longname + "." +
           le32(1) + le32(2) + le32(3) + le32(4) + bytes({0x01, 0x31, 0x01}) + "z" + d16 + bytes({0x22}) +
           le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + bytes({0x00, 0x00});
}

// fuzz_write inputs: the header flags, the title and the coordinate system (each a length byte
// and its bytes), then items, each a kind byte and its values.
std::string w_text(const std::string &s) { return bytes({static_cast<int>(s.size())}) + s; }
// The leading 0 selects the fresh case of Labels::next, which takes the length modulo 24, so s may
// have at most 23 bytes.
std::string w_fresh(const std::string &s) { return bytes({0}) + w_text(s); }                // a new label
// At most 7 bytes of s survive, as the length is taken modulo 8. A keep no longer than the last
// label is used as it stands; a larger one wraps round.
std::string w_extend(int keep, const std::string &s) { return bytes({1, keep}) + w_text(s); }  // last label's prefix + s
std::string w_point(int x, int y, int z) { return le32(x) + le32(y) + le32(z); }

std::string write_items() {
    // The 0 between the days makes decode() read a second day; an odd byte there would repeat the
    // first and leave the next two bytes to be taken for another item.
    return bytes({5}) + le16(12000) + bytes({0}) + le16(12010) +                 // survey dates
           bytes({6, 2}) +                                                        // style 2
           bytes({0}) + w_point(100, 200, 300) +                                  // move
           bytes({1, 0x01}) + w_fresh("cave.a") + w_point(150, 250, 290) +        // leg
           bytes({2, 0x04}) + w_extend(6, ".1") + w_point(150, 250, 290) +       // station
           bytes({3, 0x00, 7}) + bytes({2}) + le16(150) + bytes({2}) + le16(200) + bytes({0, 0, 1}) + le32(40000) +
           bytes({3, 0x01}) + w_extend(6, ".2") + bytes({2}) + le16(100) + bytes({2}) + le16(100) + bytes({2}) +
           le16(100) + bytes({2}) + le16(100) +                                    // cross-sections, the last ending a run
           bytes({4}) + le32(3) + le32(15000) + le32(-13) + le32(20) + le32(30) +  // error information
           bytes({7, 0}) + w_fresh("");                                            // a code the writer ignores
}

std::string write_long_labels() {
    // The length comes out as 200 + 32900 * 2 % 70000 = 66000, more than 16 bits can count, and is
    // filled by repeating "ab.c".
    return bytes({1, 0x02, 2}) + le16(32900) + bytes({3}) + "ab.c" + w_point(1, 2, 3) +  // a leg of 66000 bytes
           bytes({2, 0x01}) + w_extend(255, ".x.y") + w_point(4, 5, 6) + bytes({2, 0x3f}) +
           w_fresh(std::string(20, '.')) + w_point(7, 8, 9);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: fuzz_make_corpus READ_DIR [WRITE_DIR]\n");
        return 2;
    }
    if (argc == 3) {
        const std::string wdir = argv[2];
        put(wdir, "items", bytes({0x80}) + w_text("cave") + w_text("EPSG:32633") + write_items());
        // This title ends in the extended-elevation mark, so check_version skips comparing it
        // below version 8.
        put(wdir, "items-plain", bytes({0x00}) + w_text("x (extended)") + w_text("") + write_items());
        put(wdir, "long-labels", bytes({0x00}) + w_text("t") + w_text("") + write_long_labels());
    }
    const std::string dir = argv[1];
    // fuzz_read tries each seed under all its file names, and the last byte picks the filters: a
    // final 0 pairs "cave.3d" with the filter "cave".
    put(dir, "v8-records", header(8, "cave", "@1234567890", 0x80) + v8_records());
    // The NUL between title and coordinate system is added as a char, because inside the literal
    // it would end the string.
    put(dir, "v8-cs", std::string("Zolmet 3D Image File\nv8\ncave") + '\0' + "+proj=utm +zone=33\n" +
                          "Thu,2021.03.11 12:34:56 UTC\n" + bytes({0, 0x80, 0x01}) + "1" + coord(0, 0, 0) +
                          bytes({0, 0}));
    for (int v = 3; v <= 7; ++v)
        put(dir, "v" + std::to_string(v) + "-records",
            header(v, v == 5 ? "cave (extended)" : "cave", "Thu,2021.03.11 12:34:56 UTC") + v3_records(v));
    put(dir, "v2-header", header(2) + bytes({0, 0, 0, 0}));
    put(dir, "bv001-header", "Zolmet 3D Image File\nBv0.01\ncave\n@0\n" + le32(-1));
    put(dir, "v001-header", "Zolmet 3D Image File\nv0.01\ncave\n@0\n");
    put(dir, "v001-crlf", "Zolmet 3D Image File\r\nv0.01\r\ncave\r\n@0\r\n");
    put(dir, "v9-header", header(9));
    return 0;
}
