// survey: look into, convert, draw and make cave-survey files from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "output.h"
#include "release.h"
#include "text_out.h"

using namespace survey;

namespace {

// The number of single-character insertions, deletions and replacements that turn a into b
// (Levenshtein), kept in one row instead of a table. Before round i, row[j] is the distance from
// the first i - 1 characters of a to the first j of b. For "ab" against "b" the row goes from 0 1
// to 1 1 to 2 1, so the result is 1.
size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The value from the round before, saved ahead of the overwrite: it is the diagonal
            // neighbour of the next column.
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
    // One more than the largest distance accepted, so that a word three edits away suggests
    // nothing. On a tie the earlier command stays.
    size_t bestDistance = 3;
    for (const Command &c : commands) {
        const std::string &name = c.sub->get_name();
        size_t d = EditDistance(word, name);
        // The beginning of a name counts as one edit at most: "h" is three edits from "help" and
        // would be refused otherwise. An empty word begins every name, so it is left out.
        if (name.rfind(word, 0) == 0 && !word.empty()) d = std::min<size_t>(d, 1);
        if (d < bestDistance) bestDistance = d, best = name;
    }
    return best;
}

// The option of the subcommand closest to a mistyped one, or "" when none is close.
std::string NearestOption(const std::string &word, const CLI::App &sub) {
    std::string best;
    size_t bestDistance = 3;
    for (const CLI::Option *opt : sub.get_options())
        for (const std::string &name : opt->get_lnames()) {
            // CLI11 keeps long names without their dashes, while the word still has them; with
            // dashes on both sides they add nothing to the distance.
            size_t d = EditDistance(word, "--" + name);
            if (d < bestDistance) bestDistance = d, best = "--" + name;
        }
    return best;
}

// Whether what was printed to standard output reached it; a message when it did not.
int Flushed(int status) {
    // The flush brings out an error in what is still buffered, ferror one from an earlier write.
    // Either replaces the command's own status by 1.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    Fail("standard output: cannot write: " + output::Words(errno));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"survey: look into, convert, draw and make cave-survey files"};
    // Parsing fails unless exactly one subcommand is given.
    app.require_subcommand(1);
    app.set_version_flag("-V,--version", VORDA_VERSION_TEXT("survey", VORDA_COMPONENTS_SURVEY),
                         "Print the version, the license and the third-party components, and exit");

    // One line per subcommand.
    std::vector<Command> commands;
    commands.push_back(AddInfo(app));
    commands.push_back(AddDump(app));
    commands.push_back(AddConvert(app));
    commands.push_back(AddPlot(app));
    commands.push_back(AddDemo(app));
    commands.push_back(AddExport(app));

    // "survey help [COMMAND]", as "survey [COMMAND] --help".
    std::string helpTopic;
    CLI::App *help = app.add_subcommand("help", "Show the help of survey or of one command");
    help->add_option("COMMAND", helpTopic, "The command to show the help of");
    // The lambda holds commands and helpTopic by reference: it runs after parsing, when the topic
    // is filled in and the list is complete.
    commands.push_back({help, [&] {
                            // The app's own help, not that of the subcommand being run.
                            if (helpTopic.empty())
                                return std::fputs(app.get_formatter()->make_help(&app, "survey", CLI::AppFormatMode::Normal).c_str(),
                                                  stdout),
                                       Flushed(0);
                            for (const Command &c : commands)
                                if (c.sub->get_name() == helpTopic && c.sub != help)
                                    return std::fputs(c.sub->help("survey").c_str(), stdout), Flushed(0);
                            std::string near = Nearest(helpTopic, commands);
                            Fail("help: unknown command " + ShownName(helpTopic) +
                                 (near.empty() ? std::string() : ": did you mean \"" + near + "\"?"));
                            return 2;
                        }});

    // The help and version requests are exceptions derived from ParseError, so they are caught
    // before it; otherwise they would be reported as mistakes with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return Flushed(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return Flushed(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return Flushed(app.exit(e));
    } catch (const CLI::ParseError &e) {
        std::string msg = e.what();
        bool known = false;
        // Only a first word without a dash is taken for a command; in other cases the message of
        // CLI11 stands.
        if (argc > 1 && argv[1][0] != '-') {
            known = std::any_of(commands.begin(), commands.end(),
                                [&](const Command &c) { return c.sub->get_name() == argv[1]; });
            // A first word that is no subcommand: say which one was meant.
            if (!known) {
                std::string near = Nearest(argv[1], commands);
                msg = std::string("unknown command \"") + argv[1] + "\"";
                if (!near.empty()) msg += ": did you mean \"" + near + "\"?";
            }
        }
        // An option that the subcommand does not have: say which one was meant.
        if (known)
            for (const Command &c : commands) {
                if (c.sub->get_name() != argv[1]) continue;
                // From 2, since argv[1] is the command itself. The first unknown long option
                // replaces the message; if there is none, the error was of another kind and the
                // library's text is kept.
                for (int i = 2; i < argc; ++i) {
                    std::string word = argv[i];
                    if (word.rfind("--", 0) != 0 || word == "--") continue;
                    // A value joined by "=" is not part of the name: "--abc=5" is looked up as
                    // "--abc". Without one, find gives npos and the whole word stays.
                    word = word.substr(0, word.find('='));
                    if (c.sub->get_option_no_throw(word)) continue;
                    std::string near = NearestOption(word, *c.sub);
                    msg = "unknown option \"" + word + "\"" + (near.empty() ? "" : ": did you mean \"" + near + "\"?");
                    break;
                }
            }
        std::fprintf(stderr, "survey: %s\nRun \"survey --help\" for the commands, \"survey COMMAND --help\" for one.\n",
                     msg.c_str());
        return 2;
    }
    // The parser only records which subcommand was named; its work starts here, and its result is
    // the exit status of the program.
    for (const Command &c : commands)
        if (c.sub->parsed()) return c.run();
    return 2;
}
