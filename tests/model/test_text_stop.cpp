// A text file that stops reading part-way names its line, and what the line holds that the format
// does not allow where that can be told.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "builder.h"
#include "model.h"

namespace {

using namespace builder;

// The stream is opened in binary mode so that LF, CR LF and lone CR reach the disk exactly as a
// case spells them. It is a temporary, closed at the end of its statement, so the file is complete
// before its path is returned.
std::string TextFile(const std::string &ext, const std::string &text) {
    std::string path = TempPath(ext);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const std::string kCmapHeader = "  Cave of the test                           92/05/17 15:30\n S header\n -------\n";

}  // namespace

TEST(TextStop, TheLineThatDidNotReadAndWhatItHolds) {
    struct Case {
        const char *what, *ext;
        std::string text;
        uint64_t line;
        std::string fault;
    } cases[] = {
        {"a record the plot format lacks, CR LF", ".plt",
         "Z 0 0 0 0 0 0\r\nSCAVE\r\nNA D 1 1 2000 C x\r\nM 0 0 0 S1\r\nQ 1 2 3\r\nD 1 1 1 S2\r\n", 5,
         "a record \"Q\" the Compass plot format does not have among its survey data"},
        {"the same with lone CRs", ".plt", "NA\rM 0 0 0 Sa\rQ\r", 3,
         "a record \"Q\" the Compass plot format does not have among its survey data"},
        {"a blank line among the data", ".plt", "NA\nM 0 0 0 Sa\n\nD 1 1 1 Sb\n", 3,
         "an empty line, which the Compass plot format does not have among its survey data"},
        {"a station record with two numbers", ".plt", "NA\nM 0 0 0 Sa\nD 0 0 Sb\n", 3, ""},
        {"the last line, with no line end", ".plt", "NA\nM 0 0 0 Sa\nD 0 0", 3, ""},
        {"a second line that is not a position", ".pos", "( Easting, Northing, Altitude )\n(1,2,3) a\nnot one\n", 3, ""},
        {"a short CMAP station line", ".xyz", kCmapHeader + "A1         1.50    -2.00    3.00        \n" + std::string(36, 'x') + "\n", 5,
         "a station line shorter than the columns of a CMAP station list"},
    };
    for (const Case &c : cases) {
        // Stopping part-way is not a failed load: the result still holds a model, whose status
        // tells where reading ended.
        model::LoadResult r = model::Load(TextFile(c.ext, c.text), nullptr);
        ASSERT_TRUE(r) << c.what << ": " << r.error.reason;
        const model::Status &st = r.model->status;
        EXPECT_FALSE(st.complete) << c.what;
        EXPECT_EQ(st.line, c.line) << c.what;
        EXPECT_EQ(st.lineFault, c.fault) << c.what;
    }
}

TEST(TextStop, BinaryFilesAndCompleteFilesHaveNoLine) {
    std::string path = Write({Move(0, 0, 0), Leg(1, 0, 0, "cave"), Station("cave.1", 1, 0, 0)});
    // With three bytes cut off the end the file still loads, but as incomplete; a line of 0 stands
    // for no line.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
    model::LoadResult damaged = model::Load(path, nullptr);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged.model->status.complete);
    EXPECT_EQ(damaged.model->status.line, 0u);
    model::LoadResult good = model::Load(TextFile(".pos", "(1,2,3) a\n(4,5,6) b\n"), nullptr);
    ASSERT_TRUE(good);
    EXPECT_TRUE(good.model->status.complete);
    EXPECT_EQ(good.model->status.line, 0u);
}
