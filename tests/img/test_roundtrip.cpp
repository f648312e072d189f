// Round trips: generated surveys written in every version read back item for item with what
// that version carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "img.h"
#include "testutil.h"

namespace {

// Writes surveys with the img writer into temporary files, reads them back and compares the items
// with a prediction. Generator writes random items and notes in Expected what the chosen version
// should give back; expect_items then walks the reader in step with that list. The real-file test
// instead reads a file into Full records, writes them with write_full and compares a second
// reading. The version written comes from the global img_output_version, which OutputVersion sets
// for the length of a scope, so a stream must be opened inside that scope.
struct OutputVersion {
    explicit OutputVersion(unsigned v) { img_output_version = v; }
    // Restores 8, not the earlier value, so these scopes must not be nested: the end of an inner
    // one would leave the outer one writing version 8.
    ~OutputVersion() { img_output_version = 8; }
};

// One item as a reader of the given version should deliver it.
struct Expected {
    int code = 0;
    img_point p{0, 0, 0};
    std::string label;
    int flags = 0;
    // The check_ switches let a test leave out a field that the version does not carry or that it
    // makes no statement about. The flags of legs and stations have no switch and are compared
    // each time.
    bool check_label = false;
    time_t date1 = 0, date2 = 0;
    bool check_dates = false;
    int style = -1;
    bool check_style = false;
    double l = -1, r = -1, u = -1, d = -1;
    int n_legs = 0;
    double length = 0, E = 0, H = 0, V = 0;
};

// Writes a seeded random survey through pimg and returns what reading it back must give.
class Generator {
public:
    Generator(int version, unsigned seed) : v_(version), rng_(seed) {}

    // n counts steps, not items: a step may only change dates or style, write a run of several
    // cross-sections, or write something the version drops. The returned list can therefore be
    // shorter or longer than n.
    std::vector<Expected> write(img *pimg, int n) {
        std::vector<Expected> out;
        for (int i = 0; i < n; ++i) {
            // Out of ten draws three give a leg and two a station. Draws 8 and 9 write nothing but
            // change the handle, which affects the items written after them.
            switch (pick(10)) {
                case 0: move(pimg, out); break;
                case 1: case 2: case 3: leg(pimg, out); break;
                case 4: case 5: station(pimg, out); break;
                case 6: xsect_run(pimg, out); break;
                case 7: errors(pimg, out); break;
                case 8: set_dates(pimg); break;
                default: set_style(pimg); break;
            }
        }
        return out;
    }

private:
    int v_;
    std::mt19937 rng_;

    // Gives 0 to n - 1; n must be above zero, as it is the divisor.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    // Whole hundredths, both ends included: cm(-5000, 5000) gives -50.00 to 50.00. The image
    // format holds centimetres and expect_items compares coordinates for exact equality, so finer
    // values would fail.
    double cm(int lo, int hi) { return (lo + pick(hi - lo + 1)) / 100.0; }
    img_point point() { return {cm(-2000000, 2000000), cm(-2000000, 2000000), cm(-50000, 50000)}; }

    std::string name() {
        static const char *surveys[] = {"cave", "cave.north", "cave.north.upper", "cave.south",
                                        "cave.south.deep.passage_with_a_long_name", "other"};
        std::string s = surveys[pick(6)];
        // One draw picks at most one rare shape. A shape the version is barred from falls through
        // to the plain name, as r == 1 does in version 2.
        int r = pick(40);
        // 300 to 499 letters, past the 255 that a one-byte length can hold.
        if (r == 0 && v_ >= 2) s += "." + std::string(static_cast<size_t>(300 + pick(200)), 'L');  // long
        // 70000 letters, past the 65535 that a 16-bit length can hold.
        if (r == 1 && v_ >= 3) s += "." + std::string(70000, 'H');                       // very long
        if (r == 2 && v_ == 2) s += "\nsecond line";
        if (r == 3) s += ".x.y.z.w.v.u.t.s.r.q.p.o.n.m.l.k";  // many full stops
        return s;
    }

    std::string station_name() { return name() + "." + std::to_string(pick(60)); }

    void move(img *pimg, std::vector<Expected> &out) {
        Expected e;
        e.code = IMG_ITEM_MOVE;
        e.p = point();
        img_write_item(pimg, IMG_ITEM_MOVE, 0, nullptr, e.p.x, e.p.y, e.p.z);
        out.push_back(e);
    }

    void leg(img *pimg, std::vector<Expected> &out) {
        Expected e;
        e.code = IMG_ITEM_LINE;
        e.p = point();
        // Version 8 legs have five flag bits, 0 to 0x1f; the earlier versions are given six.
        int flags = pick(v_ == 8 ? 0x20 : 0x40);
        std::string label = pick(4) == 0 ? std::string() : name();
        bool null_label = pick(8) == 0;  // counts as empty
        img_write_item(pimg, IMG_ITEM_LINE, flags, null_label ? nullptr : label.c_str(), e.p.x, e.p.y, e.p.z);
        // Version 1 does not carry leg flags, so zero is expected whatever was written.
        e.flags = v_ == 1 ? 0 : flags;
        if (v_ >= 3) {
            e.check_label = true;
            e.label = null_label ? std::string() : label;
            e.check_dates = true;
            // Taken from the handle now, since a later set_dates changes it. Version 3 has no leg
            // dates and must report 0 even when the handle held some.
            e.date1 = v_ >= 4 ? pimg->date1 : 0;
            e.date2 = v_ >= 4 ? pimg->date2 : 0;
        }
        if (v_ == 8) {
            e.check_style = true;
            e.style = pimg->style;
        }
        out.push_back(e);
    }

    void station(img *pimg, std::vector<Expected> &out) {
        Expected e;
        e.code = IMG_ITEM_LABEL;
        e.p = point();
        int flags = pick(v_ == 8 ? 0x80 : 0x40);
        // Empty station labels are tried in versions 1 and 2 alone, about one time in ten.
        std::string label = v_ <= 2 && pick(10) == 0 ? std::string() : station_name();
        img_write_item(pimg, IMG_ITEM_LABEL, flags, label.c_str(), e.p.x, e.p.y, e.p.z);
        // The write has still been called. If it did put an item in the file, the list would be
        // one short and expect_items would fall out of step.
        if (v_ <= 2 && label.empty()) return;  // cannot be carried, and is not written
        e.label = label;
        e.check_label = true;
        if (v_ >= 3) {
            e.flags = flags;
        } else if (v_ == 2) {
            // The short form of a label keeps the low six flag bits. Flags are drawn below 0x40
            // for this version, so both branches expect them as written.
            e.flags = label.size() > 255 || label.find('\n') != std::string::npos ? flags : flags & 0x3f;
        } else {
            // Version 1 does not carry station flags; the reader reports this fixed value instead.
            e.flags = 0x02;
        }
        out.push_back(e);
    }

    // One draw in five gives a missing dimension. One in five gives 320.00 to 4000.00, which
    // starts just under 327.67, the most a signed 16-bit count of centimetres holds, and goes far
    // past it. The rest lie between 0 and 30.00.
    double dim() {
        switch (pick(5)) {
            case 0: return -1.0;
            case 1: return cm(32000, 400000);  // often wide
            default: return cm(0, 3000);
        }
    }

    void xsect_run(img *pimg, std::vector<Expected> &out) {
        int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) {
            pimg->l = dim();
            pimg->r = dim();
            pimg->u = dim();
            pimg->d = dim();
            // Dates may change in the middle of a run, so each cross-section has to carry its own.
            if (pick(3) == 0) set_dates(pimg);
            std::string label = station_name();
            bool last = i == n - 1;
            // The position arguments are zero because a cross-section is tied to a station by its
            // label. The flag on the last one closes the run.
            img_write_item(pimg, IMG_ITEM_XSECT, last ? IMG_XSECT_FLAG_LAST : 0, label.c_str(), 0, 0, 0);
            // Before version 5 cross-sections are not carried: the writer is still called, but
            // nothing is expected back.
            if (v_ < 5) continue;
            Expected e;
            e.code = IMG_ITEM_XSECT;
            e.label = label;
            e.check_label = true;
            e.check_dates = true;
            e.date1 = pimg->date1;
            e.date2 = pimg->date2;
            // A missing dimension comes back as minus one centimetre, so the -1.0 from dim is
            // expected as -0.01.
            auto stored = [](double m) { return m < 0 ? -0.01 : m; };
            e.l = stored(pimg->l);
            e.r = stored(pimg->r);
            e.u = stored(pimg->u);
            e.d = stored(pimg->d);
            out.push_back(e);
            // The reader reports the end of a run as an item of its own, although the writer was
            // only given a flag, so one write leads to two expected items here.
            if (last) {
                Expected end;
                end.code = IMG_ITEM_XSECT_END;
                out.push_back(end);
            }
        }
    }

    void errors(img *pimg, std::vector<Expected> &out) {
        Expected e;
        e.code = IMG_ITEM_ERROR_INFO;
        e.n_legs = pick(500);
        e.length = cm(0, 10000000);
        e.E = cm(-5000, 5000);
        e.H = cm(0, 5000);
        e.V = cm(0, 5000);
        img_write_errors(pimg, e.n_legs, e.length, e.E, e.H, e.V);
        // Versions 1 and 2 have no error items, so the call must leave no trace in them.
        if (v_ >= 3) out.push_back(e);
    }

    // Dates each version can carry exactly: day numbers at midnight for versions 7 and 8,
    // 32-bit seconds for versions 4 to 6.
    void set_dates(img *pimg) {
        if (pick(5) == 0) {
            pimg->date1 = pimg->date2 = 0;
            return;
        }
        if (v_ >= 7) {
            // The day runs from 1 to 39968, so day + 25567 is at most 65535, the top of a 16-bit
            // number. Day 0 is left out because a date of 0 stands for no date.
            time_t day = 1 + pick(65535 - 25567);
            // A single day, 1 to 256 days, or 257 to 3256 days, each about a third of the time;
            // 256 is the number of values one byte can tell apart.
            time_t span = pick(3) == 0 ? 0 : pick(2) ? 1 + pick(256) : 257 + pick(3000);
            // An end past the limit falls back to a single day: day 39000 with span 2000 would
            // reach 41000, above 39968.
            if (day + span > 65535 - 25567) span = 0;
            pimg->date1 = day * 86400;
            pimg->date2 = (day + span) * 86400;
        } else {
            // The cast to a signed 32-bit number also yields negative values, which are dates
            // before 1970.
            pimg->date1 = static_cast<time_t>(static_cast<int32_t>(rng_()));
            pimg->date2 = pick(2) ? pimg->date1 : static_cast<time_t>(static_cast<int32_t>(rng_()));
            // Zero means undated, so a random zero in one date clears both instead of leaving half
            // a range.
            if (pimg->date1 == 0 || pimg->date2 == 0) pimg->date1 = pimg->date2 = 0;
        }
    }

    void set_style(img *pimg) { pimg->style = pick(5); }
};

// Reads one item for each entry of the list and compares the fields that belong to its code. A
// failed ASSERT leaves this function but not the calling test, which goes on to close the handle.
void expect_items(img *pimg, const std::vector<Expected> &want) {
    for (size_t i = 0; i < want.size(); ++i) {
        const Expected &e = want[i];
        SCOPED_TRACE("item " + std::to_string(i));
        // Starting values that a reader which forgets to fill in the point would leave behind.
        img_point p{-7, -7, -7};
        int code = img_read_item(pimg, &p);
        // Stops at a wrong code, because from there on the list and the file no longer line up.
        ASSERT_EQ(code, e.code) << "img_errno " << img_errno;
        if (code == IMG_ITEM_MOVE || code == IMG_ITEM_LINE || code == IMG_ITEM_LABEL) {
            EXPECT_EQ(p.x, e.p.x);
            EXPECT_EQ(p.y, e.p.y);
            EXPECT_EQ(p.z, e.p.z);
        }
        if (code == IMG_ITEM_LINE || code == IMG_ITEM_LABEL) {
            EXPECT_EQ(pimg->flags, e.flags);
        }
        if (code == IMG_ITEM_XSECT || code == IMG_ITEM_XSECT_END) {
            // The last-of-run flag is not handed back in flags; the separate end item takes its
            // place.
            EXPECT_EQ(pimg->flags, 0);
        }
        if (e.check_label) {
            ASSERT_NE(pimg->label, nullptr);
            EXPECT_EQ(std::string(pimg->label), e.label);
        }
        if (e.check_dates) {
            EXPECT_EQ(pimg->date1, e.date1);
            EXPECT_EQ(pimg->date2, e.date2);
        }
        if (e.check_style) {
            EXPECT_EQ(pimg->style, e.style);
        }
        if (code == IMG_ITEM_XSECT) {
            EXPECT_DOUBLE_EQ(pimg->l, e.l);
            EXPECT_DOUBLE_EQ(pimg->r, e.r);
            EXPECT_DOUBLE_EQ(pimg->u, e.u);
            EXPECT_DOUBLE_EQ(pimg->d, e.d);
        }
        if (code == IMG_ITEM_ERROR_INFO) {
            EXPECT_EQ(pimg->n_legs, e.n_legs);
            EXPECT_DOUBLE_EQ(pimg->length, e.length);
            EXPECT_DOUBLE_EQ(pimg->E, e.E);
            EXPECT_DOUBLE_EQ(pimg->H, e.H);
            EXPECT_DOUBLE_EQ(pimg->V, e.V);
        }
    }
    img_point p;
    // One more read must give the stop code, which catches surplus items after the last expected
    // one.
    EXPECT_EQ(img_read_item(pimg, &p), IMG_ITEM_STOP);
}

}  // namespace

TEST(RoundTrip, GeneratedSurveysEveryVersion) {
    for (int version = 1; version <= 8; ++version) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE("version " + std::to_string(version) + " seed " + std::to_string(seed));
            FILE *f = tmpfile();
            ASSERT_NE(f, nullptr);
            img *w;
            {
                OutputVersion ov(static_cast<unsigned>(version));
                // No close function is passed, so img_close leaves f open and the test can rewind
                // it and read it again.
                w = img_write_stream(f, nullptr, "Round trip", version == 8 ? "EPSG:27700" : nullptr,
                                     seed == 2 ? IMG_FLAG_EXTENDED_ELEVATION : 0);
            }
            ASSERT_NE(w, nullptr);
            // Each pair of seed and version gets its own sequence: seed 2 with version 5 gives
            // 15843. A failure can be repeated from the two numbers in the trace.
            Generator gen(version, seed * 7919 + static_cast<unsigned>(version));
            std::vector<Expected> want = gen.write(w, 600);
            ASSERT_EQ(img_close(w), 1);
            rewind(f);

            // From here the reader owns f: img_close calls fclose, which also deletes the
            // temporary file.
            img *r = img_read_stream_survey(f, fclose, "roundtrip.3d", nullptr);
            ASSERT_NE(r, nullptr) << "img_errno " << img_errno;
            EXPECT_EQ(r->version, version);
            EXPECT_STREQ(r->title, "Round trip");
            EXPECT_EQ(r->is_extended_elevation, seed == 2 ? 1 : 0);
            if (version == 8) {
                EXPECT_STREQ(r->cs, "EPSG:27700");
                // Versions 1 to 7 date the file in local time, whose zone name need not parse back.
                EXPECT_LE(std::llabs(static_cast<long long>(r->datestamp_numeric - time(nullptr))), 30);
            }
            expect_items(r, want);
            EXPECT_EQ(img_close(r), 1);
        }
    }
}

// The end marker ends the data whatever state the writer left: empty and labelled versions 3
// to 7, every style in version 8.
TEST(RoundTrip, EndStates) {
    for (int version : {3, 7, 8}) {
        // -1 writes no item at all, so the file has nothing between its header and its end marker.
        for (int last_style : {-1, 0, 1, 4}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(last_style));
            FILE *f = tmpfile();
            img *w;
            {
                OutputVersion ov(static_cast<unsigned>(version));
                w = img_write_stream(f, nullptr, "t", nullptr, 0);
            }
            ASSERT_NE(w, nullptr);
            std::vector<Expected> want;
            if (last_style != -1) {
                w->style = last_style;
                // Style 4 is paired with an empty label, the other styles with "a.b". Label and
                // style are not compared; what counts is that the leg is followed by a clean stop.
                img_write_item(w, IMG_ITEM_LINE, 0, last_style == 4 ? "" : "a.b", 1, 2, 3);
                Expected e;
                e.code = IMG_ITEM_LINE;
                e.p = {1, 2, 3};
                want.push_back(e);
            }
            ASSERT_EQ(img_close(w), 1);
            rewind(f);
            img *r = img_read_stream_survey(f, fclose, "t.3d", nullptr);
            ASSERT_NE(r, nullptr);
            expect_items(r, want);
            img_close(r);
        }
    }
}

TEST(RoundTrip, ByFileName) {
    // Named for this process: another run of the tests may be writing beside it.
    std::string path = testing::TempDir() + "roundtrip-by-name-" + std::to_string(getpid()) + ".3d";
    // No OutputVersion here: the file is written in version 8, which the style check below depends
    // on.
    img *w = img_open_write_cs(path.c_str(), "named", nullptr, 0);
    ASSERT_NE(w, nullptr);
    w->style = 1;
    img_write_item(w, IMG_ITEM_LINE, 0x03, "cave.a", 1.5, -2.25, 3);
    img_write_item(w, IMG_ITEM_LABEL, 0x04, "cave.a.1", 1.5, -2.25, 3);
    // Closing finishes the file and flushes it, so it must come before the file is opened for
    // reading.
    ASSERT_EQ(img_close(w), 1);
    img *r = img_open_survey(path.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    std::vector<Expected> want(2);
    want[0].code = IMG_ITEM_LINE;
    want[0].p = {1.5, -2.25, 3};
    want[0].flags = 0x03;
    want[0].label = "cave.a";
    want[0].check_label = true;
    want[0].check_style = true;
    want[0].style = 1;
    want[1].code = IMG_ITEM_LABEL;
    want[1].p = {1.5, -2.25, 3};
    want[1].flags = 0x04;
    want[1].label = "cave.a.1";
    want[1].check_label = true;
    expect_items(r, want);
    EXPECT_EQ(img_close(r), 1);
    std::remove(path.c_str());
}

// Titles at the edge of the extended-elevation mark keep both the title and the flag.
TEST(RoundTrip, ExtendedTitles) {
    // With the flag, "x (extended)" comes back as "x", but a title made of nothing except the mark
    // is kept whole. Without the flag the same text is an ordinary title and must not make the
    // survey extended.
    struct Case {
        const char *title;
        int flags;
        const char *back;
        int extended;
    } cases[] = {
        {" (extended)", IMG_FLAG_EXTENDED_ELEVATION, " (extended)", 1},
        {"x (extended)", IMG_FLAG_EXTENDED_ELEVATION, "x", 1},
        {" (extended)", 0, " (extended)", 0},
    };
    for (unsigned version : {1u, 7u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(version) + " '" + c.title + "' " + std::to_string(c.flags));
            FILE *f = tmpfile();
            img *w;
            {
                OutputVersion ov(version);
                w = img_write_stream(f, nullptr, c.title, nullptr, c.flags);
            }
            ASSERT_NE(w, nullptr);
            ASSERT_EQ(img_close(w), 1);
            rewind(f);
            img *r = img_read_stream_survey(f, fclose, "t.3d", nullptr);
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->title, c.back);
            EXPECT_EQ(r->is_extended_elevation, c.extended);
            img_close(r);
        }
    }
}

// Version 1 label lines lose one leading backslash on reading.
TEST(RoundTrip, Version1LabelsWithBackslashes) {
    FILE *f = tmpfile();
    img *w;
    {
        OutputVersion ov(1);
        w = img_write_stream(f, nullptr, "t", nullptr, 0);
    }
    ASSERT_NE(w, nullptr);
    std::vector<Expected> want;
    for (const char *label : {"\\a", "\\\\b", "c\\", "\\"}) {
        img_write_item(w, IMG_ITEM_LABEL, 0, label, 1, 2, 3);
        Expected e;
        e.code = IMG_ITEM_LABEL;
        e.p = {1, 2, 3};
        e.label = label;
        e.check_label = true;
        // Written as 0, read as 0x02, the fixed station flags of version 1.
        e.flags = 0x02;
        want.push_back(e);
    }
    ASSERT_EQ(img_close(w), 1);
    rewind(f);
    img *r = img_read_stream_survey(f, fclose, "t.3d", nullptr);
    ASSERT_NE(r, nullptr);
    expect_items(r, want);
    img_close(r);
}

namespace {

// A copy of the handle's fields after one read, needed because the next read may overwrite them.
// It has no check_ switches; the comparison picks the fields by item code.
struct Full {
    int code;
    img_point p;
    std::string label;
    int flags;
    time_t date1, date2;
    int style;
    double l, r, u, d;
    int n_legs;
    double length, E, H, V;
};

// Every item of a reading handle with the fields that travel with it; false if reading failed.
bool read_full(img *pimg, std::vector<Full> *out) {
    for (;;) {
        // Zeroed for each item, so a point that the reader does not fill in stays at 0, 0, 0.
        Full f{};
        f.code = img_read_item(pimg, &f.p);
        if (f.code == IMG_ITEM_STOP) return true;
        // The items read before the failure stay in out, so the caller has to look at the result
        // before using the list.
        if (f.code < 0) return false;
        f.label = pimg->label ? pimg->label : "";
        f.flags = pimg->flags;
        f.date1 = pimg->date1;
        f.date2 = pimg->date2;
        f.style = pimg->style;
        f.l = pimg->l;
        f.r = pimg->r;
        f.u = pimg->u;
        f.d = pimg->d;
        f.n_legs = pimg->n_legs;
        f.length = pimg->length;
        f.E = pimg->E;
        f.H = pimg->H;
        f.V = pimg->V;
        out->push_back(f);
    }
}

// Replays recorded items through a writer. Dates, style and dimensions are not arguments of
// img_write_item, so they must be put on the handle before each call.
void write_full(img *w, const std::vector<Full> &items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const Full &f = items[i];
        switch (f.code) {
            case IMG_ITEM_LINE:
                w->date1 = f.date1;
                w->date2 = f.date2;
                w->style = f.style;
                // Version 8 takes five leg flag bits, so 0x25 is written as 0x05. The comparison
                // in the test applies the same mask and has to change together with this one.
                img_write_item(w, f.code, w->version == 8 ? f.flags & 0x1f : f.flags, f.label.c_str(), f.p.x,
                               f.p.y, f.p.z);
                break;
            case IMG_ITEM_XSECT: {
                w->date1 = f.date1;
                w->date2 = f.date2;
                w->l = f.l;
                w->r = f.r;
                w->u = f.u;
                w->d = f.d;
                // Looks ahead: a cross-section followed by an end item gets the closing flag. The
                // bounds test comes first, so the final item does not index past the vector.
                bool last = i + 1 < items.size() && items[i + 1].code == IMG_ITEM_XSECT_END;
                img_write_item(w, f.code, last ? IMG_XSECT_FLAG_LAST : 0, f.label.c_str(), 0, 0, 0);
                break;
            }
            // Already written, as the flag on the cross-section before it.
            case IMG_ITEM_XSECT_END:
                break;
            case IMG_ITEM_ERROR_INFO:
                img_write_errors(w, f.n_legs, f.length, f.E, f.H, f.V);
                break;
            default:
                img_write_item(w, f.code, f.flags, f.label.c_str(), f.p.x, f.p.y, f.p.z);
                break;
        }
    }
}

}  // namespace

// Real files written by other programs, written again by us in their own version and in
// version 8, read back with the same items.
TEST(RoundTrip, RealFilesWrittenAgain) {
    auto dir = testutil::realdata();
    if (dir.empty() || !std::filesystem::is_directory(dir / "3d")) GTEST_SKIP() << "no real survey files here";
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "3d")) {
        if (entry.path().extension() != ".3d") continue;
        img *src = img_open_survey(entry.path().c_str(), nullptr);
        if (!src) continue;
        int source_version = src->version;
        std::vector<Full> items;
        bool ok = read_full(src, &items);
        img_close(src);
        // Files that do not open or do not read through are passed over; the count at the end
        // makes sure that at least one was really tested.
        if (!ok || source_version < 1) continue;
        ++files;
        // A source of version 8 goes through the same round twice.
        for (int target : {source_version, 8}) {
            SCOPED_TRACE(entry.path().filename().string() + " as version " + std::to_string(target));
            FILE *f = tmpfile();
            img *w;
            {
                OutputVersion ov(static_cast<unsigned>(target));
                w = img_write_stream(f, nullptr, "again", nullptr, 0);
            }
            ASSERT_NE(w, nullptr);
            write_full(w, items);
            ASSERT_EQ(img_close(w), 1);
            rewind(f);
            img *r = img_read_stream_survey(f, fclose, "again.3d", nullptr);
            ASSERT_NE(r, nullptr);
            std::vector<Full> back;
            ASSERT_TRUE(read_full(r, &back)) << "img_errno " << img_errno;
            img_close(r);

            std::vector<Full> want;
            for (const Full &it : items) {
                bool xsect = it.code == IMG_ITEM_XSECT || it.code == IMG_ITEM_XSECT_END;
                // The same limits as in Generator: cross-sections from version 5, error items from
                // version 3. What the target cannot carry is taken out of the expected list.
                if (xsect && target < 5) continue;
                if (it.code == IMG_ITEM_ERROR_INFO && target < 3) continue;
                want.push_back(it);
            }
            // Must hold before the loop, which indexes back by the size of want.
            ASSERT_EQ(back.size(), want.size());
            // Dates from versions 4 to 6 are in seconds and version 8 keeps whole days, so going
            // from 5 to 8 may lose the time of day and is not compared. Going from 5 to 5 or from
            // 7 to 8 is.
            const bool dates = target >= 4 && (target == source_version || source_version >= 7);
            for (size_t i = 0; i < want.size(); ++i) {
                const Full &a = back[i], &e = want[i];
                SCOPED_TRACE("item " + std::to_string(i));
                ASSERT_EQ(a.code, e.code);
                if (a.code == IMG_ITEM_MOVE || a.code == IMG_ITEM_LINE || a.code == IMG_ITEM_LABEL) {
                    EXPECT_EQ(a.p.x, e.p.x);
                    EXPECT_EQ(a.p.y, e.p.y);
                    EXPECT_EQ(a.p.z, e.p.z);
                }
                if (a.code == IMG_ITEM_LINE || a.code == IMG_ITEM_LABEL || a.code == IMG_ITEM_XSECT) {
                    EXPECT_EQ(a.label, e.label);
                }
                if (a.code == IMG_ITEM_LABEL) {
                    EXPECT_EQ(a.flags, e.flags);
                }
                if (a.code == IMG_ITEM_LINE) {
                    EXPECT_EQ(a.flags, target == 8 ? e.flags & 0x1f : e.flags);
                    // Compared for older sources too: whatever style the handle showed on reading
                    // was written, and must come back.
                    if (target == 8) {
                        EXPECT_EQ(a.style, e.style);
                    }
                }
                if (dates && (a.code == IMG_ITEM_LINE || a.code == IMG_ITEM_XSECT)) {
                    EXPECT_EQ(a.date1, e.date1);
                    EXPECT_EQ(a.date2, e.date2);
                }
                if (a.code == IMG_ITEM_XSECT) {
                    // The first pair fixes the element type, which lets the others be bare braces.
                    // In each, x is the value read back and y the one expected.
                    for (auto [x, y] : {std::pair{a.l, e.l}, {a.r, e.r}, {a.u, e.u}, {a.d, e.d}}) {
                        // A missing dimension needs only to stay negative, since its exact value
                        // may change when it is written again.
                        if (y < 0) {
                            EXPECT_LT(x, 0);
                        } else {
                            EXPECT_DOUBLE_EQ(x, y);
                        }
                    }
                }
                if (a.code == IMG_ITEM_ERROR_INFO) {
                    EXPECT_EQ(a.n_legs, e.n_legs);
                    EXPECT_DOUBLE_EQ(a.length, e.length);
                    EXPECT_DOUBLE_EQ(a.E, e.E);
                    EXPECT_DOUBLE_EQ(a.H, e.H);
                    EXPECT_DOUBLE_EQ(a.V, e.V);
                }
            }
        }
    }
    EXPECT_GT(files, 0);
}
