// A reading handle decodes from a buffer of its own, a block at a time: files many blocks long
// read back exactly whatever falls on a block's edge, and the caller's stream stands where
// reading ended, not where the reader's buffer does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "img.h"
#include "testutil.h"

using namespace testutil;

namespace {

struct OutputVersion {
    explicit OutputVersion(unsigned v) { img_output_version = v; }
    ~OutputVersion() { img_output_version = 8; }
};

// Labels of every length class the encodings have (short, over 15, over 255, over 65 KiB) at
// every offset of the blocks: the items written, a station then a leg of each.
struct Written {
    std::vector<std::string> labels;
    long offset_before_bad = -1;  // where a bad record was put, or -1
};

Written write_file(FILE *f, int version, size_t count, size_t bad_at = SIZE_MAX) {
    OutputVersion ov(static_cast<unsigned>(version));
    img *pimg = img_write_stream(f, nullptr, "t", nullptr, 0);
    Written w;
    for (size_t i = 0; i < count; ++i) {
        size_t len = i % 97 == 0 ? 300 + i % 5 : i % 13 == 0 ? 20 + i % 7 : 1 + i % 9;
        if (i == count / 2) len = 70000;
        std::string label(1, 's');
        label += std::to_string(i % 50);
        label += '.';
        label.append(len, static_cast<char>('a' + i % 26));
        w.labels.push_back(label);
        img_write_item(pimg, IMG_ITEM_LABEL, 0, label.c_str(), i * 0.01, -1.0 * i, 0.5);
        img_write_item(pimg, IMG_ITEM_LINE, 0, label.c_str(), 1, 2, 3);
        if (i == bad_at) {
            // The writer hands each record to the stream as it goes, so this lands between two.
            fflush(f);
            w.offset_before_bad = ftell(f);
            fputc(0x05, f);  // an unassigned opcode in versions 3 to 8
        }
    }
    EXPECT_EQ(img_close(pimg), 1);
    rewind(f);
    return w;
}

TEST(ReadBuffer, ManyBlocksReadBackExactly) {
    for (int version : {2, 3, 5, 8}) {
        SCOPED_TRACE(version);
        FILE *f = tmpfile();
        Written w = write_file(f, version, 20000);
        img *pimg = img_read_stream_survey(f, nullptr, "t.3d", nullptr);
        ASSERT_NE(pimg, nullptr);
        size_t labels = 0;
        img_point p;
        int code;
        while ((code = img_read_item(pimg, &p)) >= 0) {
            if (code != IMG_ITEM_LABEL) continue;
            ASSERT_LT(labels, w.labels.size());
            ASSERT_EQ(pimg->label, w.labels[labels]) << "label " << labels;
            ASSERT_EQ(p.y, -1.0 * static_cast<double>(labels));
            ++labels;
        }
        EXPECT_EQ(code, IMG_ITEM_STOP);
        EXPECT_EQ(labels, w.labels.size());
        // At the end of the data the stream stands after the end marker: at the end of the file.
        long at = ftell(f);
        fseek(f, 0, SEEK_END);
        EXPECT_EQ(at, ftell(f));
        EXPECT_EQ(img_close(pimg), 1);
        fclose(f);
    }
}

TEST(ReadBuffer, StreamStandsWhereReadingStopped) {
    for (int version : {5, 8}) {
        SCOPED_TRACE(version);
        FILE *f = tmpfile();
        Written w = write_file(f, version, 5000, 3000);
        ASSERT_GT(w.offset_before_bad, 65536);
        img *pimg = img_read_stream_survey(f, nullptr, "t.3d", nullptr);
        ASSERT_NE(pimg, nullptr);
        std::vector<Item> items = read_all(pimg);
        EXPECT_EQ(items.back().code, IMG_ITEM_BAD);
        EXPECT_EQ(img_errno, IMG_BADFORMAT);
        EXPECT_EQ(items.size(), 2 * 3001 + 1);
        // The bad opcode is the last byte taken.
        EXPECT_EQ(ftell(f), w.offset_before_bad + 1);
        // A rewind reads the same again, from a stream moved by nobody but the reader.
        ASSERT_EQ(img_rewind(pimg), 1);
        EXPECT_EQ(read_all(pimg).size(), items.size());
        EXPECT_EQ(img_close(pimg), 1);
        // Closed early, a caller's stream is left at the next unread byte.
        rewind(f);
        pimg = img_read_stream_survey(f, nullptr, "t.3d", nullptr);
        ASSERT_NE(pimg, nullptr);
        img_point p;
        ASSERT_EQ(img_read_item(pimg, &p), IMG_ITEM_LABEL);
        long header_and_one = -1;
        {
            // The first record ends where the second begins: read it alone to find out.
            FILE *g = tmpfile();
            OutputVersion ov(static_cast<unsigned>(version));
            img *one = img_write_stream(g, nullptr, "t", nullptr, 0);
            img_write_item(one, IMG_ITEM_LABEL, 0, w.labels[0].c_str(), 0, 0, 0.5);
            fflush(g);
            header_and_one = ftell(g);
            img_close(one);
            fclose(g);
        }
        EXPECT_EQ(img_close(pimg), 1);
        EXPECT_EQ(ftell(f), header_and_one);
        fclose(f);
    }
}

// The line that a text reader names is that of the last record it read, also in the middle of
// a file many blocks long, whose stream is then well ahead of the reader.
TEST(ReadBuffer, TextLineIsTheReadersOwn) {
    std::string plt = "NA D 1 1 2000\n";
    for (int i = 0; i < 20000; ++i) plt += "D " + std::to_string(i) + " 0 0 S" + std::to_string(i) + "\n";
    img *pimg = open_bytes(plt, "cave.plt");
    ASSERT_NE(pimg, nullptr);
    img_point p;
    // Two items (the label, then the leg) per record, after the first record's label and move.
    for (int i = 0; i < 2 * 10; ++i) ASSERT_GE(img_read_item(pimg, &p), 0);
    long start = -1;
    long line = img_text_line(pimg, &start);
    EXPECT_GE(line, 10);
    EXPECT_LE(line, 12);
    EXPECT_LT(start, 1000);
    // Asking leaves the reading where it was.
    std::vector<Item> rest = read_all(pimg);
    EXPECT_EQ(rest.back().code, IMG_ITEM_STOP);
    EXPECT_GT(rest.size(), 39000u);
    img_close(pimg);
}

}  // namespace
