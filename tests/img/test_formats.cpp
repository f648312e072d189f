// The library's own account of its formats: the endings that decide a file's format, and the
// format of each version a handle can hold.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "img.h"

TEST(Formats, TextEndingsDecideByName) {
    std::vector<std::string> endings;
    std::istringstream words(img_text_endings());
    for (std::string w; words >> w;) endings.push_back(w);
    EXPECT_EQ(endings, (std::vector<std::string>{"pos", "plt", "plf", "sht", "adj", "una", "xyz"}));
    for (const std::string &e : endings) {
        std::string upper = e;
        for (char &c : upper) c = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(img_name_is_text(("cave." + e).c_str()), 1) << e;
        EXPECT_EQ(img_name_is_text(("dir/cave." + upper).c_str()), 1) << e;
    }
    // Too short for the rule, no dot in its place, or another ending: the bytes decide.
    for (const char *name : {".pos", "a.pos.3d", "cave.3d", "cave", "cave.posx", "cave.dat", ""})
        EXPECT_EQ(img_name_is_text(name), 0) << name;
    EXPECT_EQ(img_name_is_text(nullptr), 0);
}

TEST(Formats, OfEachVersion) {
    const struct {
        int version;
        img_format format;
    } cases[] = {
        {8, IMG_FORMAT_3D}, {3, IMG_FORMAT_3D}, {1, IMG_FORMAT_3D}, {0, IMG_FORMAT_3D},
        {-1, IMG_FORMAT_POS}, {-2, IMG_FORMAT_PLT}, {-3, IMG_FORMAT_CMAP_STATIONS}, {-4, IMG_FORMAT_CMAP_SHOTS},
    };
    for (const auto &c : cases) EXPECT_EQ(img_format_of(c.version), c.format) << c.version;
}
