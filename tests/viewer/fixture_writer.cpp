// Writes a 3D image from a line script on standard input, for the browser tests:
//   viewer_fixture OUT.3d < script
// Header lines (before the first item): title TEXT, cs TEXT, extended.
// Items: date FROM TO (Unix seconds, both 0 for none), style N, move X Y Z,
//   line X Y Z FLAGS SURVEY, label NAME X Y Z FLAGS, xsect NAME L R U D FLAGS.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "img.h"

// Reads the script a line at a time and turns each item line into a call on one img writer, which
// stays unopened until the first line that is not a header. Title, cs and the extended flag
// therefore have to come first, since they are passed when the writer is opened; later they count
// as unknown items. The first bad line ends the run with status 1 and no output file, and a wrong
// argument count gives 2.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_fixture OUT.3d < script\n");
        return 2;
    }
    std::string title = "fixture", cs, line;
    int header_flags = 0;
    img *out = nullptr;
    int lineno = 0;
    // Closes before removing, and returns 1 so that main can report and return in one statement.
    // It reads out by reference, so whoever has already closed the writer must null it first.
    auto fail = [&](const char *what) {
        std::fprintf(stderr, "viewer_fixture: line %d: %s\n", lineno, what);
        if (out) img_close(out);
        std::remove(argv[1]);
        return 1;
    };
    while (std::getline(std::cin, line)) {
        ++lineno;
        std::istringstream in(line);
        std::string word;
        // Skipped lines have been counted already, so messages give the line's place in the script
        // as typed.
        if (!(in >> word) || word[0] == '#') continue;
        if (!out && (word == "title" || word == "cs")) {
            std::string rest;
            // Leading blanks are dropped and inner ones kept: "title  Old Cave" gives "Old Cave".
            // A bare "title" sets an empty title.
            std::getline(in >> std::ws, rest);
            (word == "title" ? title : cs) = rest;
            continue;
        }
        if (!out && word == "extended") {
            header_flags |= IMG_FLAG_EXTENDED_ELEVATION;
            continue;
        }
        if (!out) {
            out = img_open_write_cs(argv[1], title.c_str(), cs.empty() ? nullptr : cs.c_str(), header_flags);
            if (!out) return fail("cannot open the output");
        }
        double x = 0, y = 0, z = 0;
        int flags = 0;
        std::string name;
        if (word == "date") {
            long long a = 0, b = 0;
            if (!(in >> a >> b)) return fail("date needs FROM TO");
            out->date1 = static_cast<time_t>(a);
            out->date2 = static_cast<time_t>(b);
        } else if (word == "style") {
            if (!(in >> out->style)) return fail("style needs a number");
        } else if (word == "move") {
            if (!(in >> x >> y >> z)) return fail("move needs X Y Z");
            img_write_item(out, IMG_ITEM_MOVE, 0, nullptr, x, y, z);
        } else if (word == "line") {
            // The survey is optional: when it is missing, name stays empty and the item is still
            // written.
            if (!(in >> x >> y >> z >> flags)) return fail("line needs X Y Z FLAGS [SURVEY]");
            in >> name;
            img_write_item(out, IMG_ITEM_LINE, flags, name.c_str(), x, y, z);
        } else if (word == "label") {
            if (!(in >> name >> x >> y >> z >> flags)) return fail("label needs NAME X Y Z FLAGS");
            img_write_item(out, IMG_ITEM_LABEL, flags, name.c_str(), x, y, z);
        } else if (word == "xsect") {
            // The four dimensions go straight into the writer's own fields, where img_write_item
            // takes them from, so the coordinates passed are zeros.
            if (!(in >> name >> out->l >> out->r >> out->u >> out->d >> flags)) {
                return fail("xsect needs NAME L R U D FLAGS");
            }
            img_write_item(out, IMG_ITEM_XSECT, flags, name.c_str(), 0, 0, 0);
        } else if (word == "errors") {
            int legs = 0;
            double length = 0, E = 0, H = 0, V = 0;
            if (!(in >> legs >> length >> E >> H >> V)) return fail("errors needs LEGS LENGTH E H V");
            img_write_errors(out, legs, length, E, H, V);
        } else {
            return fail("unknown item");
        }
    }
    // A script with headers only, or nothing at all, still gives an image, one without items.
    if (!out) {
        out = img_open_write_cs(argv[1], title.c_str(), cs.empty() ? nullptr : cs.c_str(), header_flags);
        if (!out) return fail("cannot open the output");
    }
    if (!img_close(out)) {
        // img_close has released the writer even though it failed, so fail must not close it
        // again.
        out = nullptr;
        return fail("writing failed");
    }
    return 0;
}
