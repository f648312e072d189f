// survey: look into, convert, draw and make cave-survey files from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

#ifndef SURVEY_VERSION
#define SURVEY_VERSION "unknown"
#endif

using namespace survey;

namespace {

size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The subcommand closest to a mistyped word, or "" when none is close.
std::string Nearest(const std::string &word, const std::vector<Command> &commands) {
    std::string best;
    size_t bestDistance = 3;
    for (const Command &c : commands) {
        const std::string &name = c.sub->get_name();
        size_t d = EditDistance(word, name);
        if (name.rfind(word, 0) == 0 && !word.empty()) d = std::min<size_t>(d, 1);
        if (d < bestDistance) bestDistance = d, best = name;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"survey: look into, convert, draw and make cave-survey files"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("survey ") + SURVEY_VERSION, "Print the version and exit");

    // One line per subcommand.
    std::vector<Command> commands;
    commands.push_back(AddInfo(app));
    commands.push_back(AddDump(app));
    commands.push_back(AddConvert(app));
    commands.push_back(AddPlot(app));
    commands.push_back(AddDemo(app));
    commands.push_back(AddExport(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string msg = e.what();
        // A first word that is no subcommand: say which one was meant.
        if (argc > 1 && argv[1][0] != '-') {
            bool known = std::any_of(commands.begin(), commands.end(),
                                     [&](const Command &c) { return c.sub->get_name() == argv[1]; });
            if (!known) {
                std::string near = Nearest(argv[1], commands);
                msg = std::string("unknown command \"") + argv[1] + "\"";
                if (!near.empty()) msg += ": did you mean \"" + near + "\"?";
            }
        }
        std::fprintf(stderr, "survey: %s\nRun \"survey --help\" for the commands, \"survey COMMAND --help\" for one.\n",
                     msg.c_str());
        return 2;
    }
    for (const Command &c : commands)
        if (c.sub->parsed()) return c.run();
    return 2;
}
