// A read-only tree of files compiled into the executable. Folders are not stored: they
// are the leading parts of the file names ("static/js/vorda.js" makes "static/" and
// "static/js/").
#ifndef VORDA_PLATFORM_FILES_H
#define VORDA_PLATFORM_FILES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// Stored compressed bytes of a file; empty where compressing did not make it smaller.
struct Encoded {
    const unsigned char *data = nullptr;
    std::size_t size = 0;
};

struct File {
    const char *name;           // path inside the tree, without a leading "/"
    const unsigned char *data;
    std::size_t size;
    Encoded gzip{};             // compressed once, when the tree is built
    Encoded br{};
};

struct Tree {
    const File *files;
    std::size_t count;
};

enum class Kind { kNone, kFile, kFolder };

struct Lookup {
    Kind kind = Kind::kNone;
    const File *file = nullptr;  // for kFile
};

// Looks a name up: "a/b.js" is a file, "a" (or "a/") a folder; "" is the root folder.
Lookup Find(const Tree &tree, std::string_view name);

// The entries directly inside a folder, sorted, folders with a trailing "/".
std::vector<std::string> List(const Tree &tree, std::string_view folder);

std::string_view Contents(const File &f);

}  // namespace files

#endif
