// A private folder holding one survey file that a test can change on disk, for the viewer's
// in-process tests.
#ifndef VORDA_TESTS_VIEWER_FOLDER_H
#define VORDA_TESTS_VIEWER_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class ViewerFolder : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vorda-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        file_ = dir_ / "cave.pos";
        Write("( Easting, Northing, Altitude )\n(1,2,3) cave.a\n(4,5,6) cave.b\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string &text) {
        std::filesystem::path tmp = dir_ / "new";
        std::ofstream(tmp, std::ios::binary) << text;
        std::filesystem::rename(tmp, file_);  // a new inode: the change shows whatever the clock's resolution
    }

    std::filesystem::path dir_, file_;
};

#endif
