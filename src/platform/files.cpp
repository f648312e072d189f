/*
 * Answers name lookups and folder listings by scanning a flat array of files, with folders worked
 * out from the slashes in the names. Results of a lookup and the bytes of a file point into the
 * tree's own data, so it has to outlive them.
 */
#include "files.h"

#include <algorithm>

namespace files {

namespace {
std::string_view StripSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}
}  // namespace

Lookup Find(const Tree &tree, std::string_view name) {
    Lookup r;
    bool wantsFolder = !name.empty() && name.back() == '/';
    std::string_view base = StripSlashes(name);
    if (base.empty()) {
        r.kind = Kind::kFolder;
        return r;
    }
    for (std::size_t i = 0; i < tree.count; ++i) {
        std::string_view n = tree.files[i].name;
        if (n == base && !wantsFolder) {
            r.kind = Kind::kFile;
            r.file = &tree.files[i];
            return r;
        }
        // A longer name counts only when a slash follows base: "static/app.js" makes "static" a
        // folder, "statics.js" does not. The scan goes on, as a file of exactly that name may
        // still come.
        if (n.size() > base.size() && n.substr(0, base.size()) == base && n[base.size()] == '/')
            r.kind = Kind::kFolder;
    }
    return r;
}

std::vector<std::string> List(const Tree &tree, std::string_view folder) {
    std::string prefix(StripSlashes(folder));
    if (!prefix.empty()) prefix += '/';
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tree.count; ++i) {
        std::string_view n = tree.files[i].name;
        if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) continue;
        std::string_view rest = n.substr(prefix.size());
        std::size_t slash = rest.find('/');
        // The slash is kept, so "js/a.js" and "js/b.js" both give "js/", which goes in once.
        std::string entry(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string_view Contents(const File &f) {
    return {reinterpret_cast<const char *>(f.data), f.size};
}

}  // namespace files
