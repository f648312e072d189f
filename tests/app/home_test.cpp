// The survey dump, run in-process in a folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "home.h"
#include "testutil.h"

namespace {

using testutil::bytes;
using testutil::coord;
using testutil::header;

// Calls the home handler directly, without a server, and compares what it prints to stdout with
// the labels encoded in a survey file. Each test runs in a fresh temporary folder that is its
// working directory. Write replaces the survey file and Dump then runs one request, which must
// leave both the response body and the status untouched.
class Home : public testing::Test {
protected:
    void SetUp() override {
        // Saved before mkdtemp, so TearDown has a folder to return to even if the assertion ends
        // SetUp early.
        old_ = std::filesystem::current_path();
        char templ[] = "/tmp/vorda-home-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // Leave the folder before deleting it, or the next SetUp would ask for a working directory
        // that no longer exists.
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static void Write(const std::string &data) {
        // The temporary stream closes at the end of the statement, so the data is written out
        // before Dump reads it.
        std::ofstream(web::kSurveyFile, std::ios::binary) << data;
    }
    static std::string Dump() {
        testing::internal::CaptureStdout();
        http::ResponseWriter w;
        http::Request r;
        web::GetHome(w, r);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(w.body.empty());
        EXPECT_EQ(w.status, -1);  // nothing set: the server answers 200
        return out;
    }
    std::filesystem::path old_, dir_;
};

// The high half of delta drops bytes from the previous label and the low half counts the bytes
// added: 0x32 after "%s%" drops three and adds "%d".
std::string Station(int delta, const std::string &add) { return bytes({0x80, delta}) + add + coord(0, 0, 0); }
const std::string kEnd = bytes({0x00, 0x00});

TEST_F(Home, WritesEveryLabelAsItStands) {
    struct Case {
        const char *name;
        std::string items, want;
    } cases[] = {
        {"stations a and b", Station(0x01, "a") + Station(0x11, "b") + kEnd, "ab"},
        {"no items", kEnd, ""},
        {"a % is a byte like any other", Station(0x03, "%s%") + Station(0x32, "%d") + kEnd, "%s%%d"},
        {"a leg writes its survey's name",
         bytes({0x0F}) + coord(0, 0, 0) + bytes({0x40, 0x04}) + "cave" + coord(100, 0, 0) + kEnd, "cave"},
        {"a failed read keeps what came before", Station(0x01, "a") + bytes({0x80, 0x11}), "a"},
    };
    for (const auto &tc : cases) {
        Write(header(8) + tc.items);
        EXPECT_EQ(Dump(), tc.want) << tc.name;
    }
}

TEST_F(Home, EachRequestReadsTheFileAgain) {
    Write(header(8) + Station(0x01, "a") + Station(0x11, "b") + kEnd);
    EXPECT_EQ(Dump() + Dump(), "abab");
}

TEST_F(Home, MissingOrUnrecognisedFileWritesNothing) {
    EXPECT_EQ(Dump(), "");
    Write("not a survey");
    EXPECT_EQ(Dump(), "");
}

}  // namespace
