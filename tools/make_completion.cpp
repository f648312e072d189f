// Makes the bash completion from its template at build time, with the words of --format, --to
// and --version taken from the tool's tables of formats and versions:
//   make_completion TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formats.h"

namespace {

void Replace(std::string &text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_completion TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "make_completion: %s: cannot read\n", argv[1]);
        return 1;
    }
    std::string inputs, exports;
    // Appends a word to a space-separated list.
    auto add = [](std::string &list, const std::string &word) {
        if (!list.empty()) list += ' ';
        list += word;
    };
    for (const std::string &e : survey::formats::InputEndings()) add(inputs, e);
    for (const survey::formats::ExportFormat &f : survey::formats::ExportFormats()) add(exports, f.name);
    std::string versions;
    for (int v = survey::formats::kOldestVersion; v <= survey::formats::kNewestVersion; ++v)
        add(versions, std::to_string(v));
    std::string out = text.str();
    Replace(out, "@INPUT_ENDINGS@", inputs);
    Replace(out, "@EXPORT_FORMATS@", exports);
    Replace(out, "@WRITE_VERSIONS@", versions);
    std::ofstream file(argv[2], std::ios::binary);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "make_completion: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
