// What the subcommands of the survey tool share: how one is registered, how inputs are named
// and opened, and how failures are said.
//
// A subcommand is one function that adds itself to the command line and hands back what runs
// it; survey.cpp lists them. Adding one is a header with that function and one line there.
#ifndef SURVEY_COMMAND_H
#define SURVEY_COMMAND_H

#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "item_reader.h"
#include "model.h"
#include "output.h"

namespace survey {

struct Command {
    CLI::App *sub = nullptr;
    std::function<int()> run;  // the exit status
};

// "survey: " and the message, as one line on standard error.
void Fail(const std::string &msg);

// An input file and how to read it: "-" is standard input, whose format is recognised from
// its content unless format names it (an ending such as "plt" or "pos").
struct Input {
    std::string file;
    std::string format;
    std::string survey;  // a survey prefix, "" for the whole file

    // The name for messages: the file (quoted when it needs to be), or "standard input".
    std::string shown() const;
    const char *prefix() const { return survey.empty() ? nullptr : survey.c_str(); }
};

// Adds FILE, --format and (unless withSurvey is false) --survey to a subcommand. A value of
// --format that names one of the export formats is refused with outputHint, when given.
void AddInput(CLI::App *sub, Input &in, const char *fileHelp, bool withSurvey = true, const char *outputHint = nullptr);

// An output's name for messages: the file (quoted when it needs to be), or "standard output".
std::string ShownOutput(const std::string &file);

// False after a message naming both when the output is the input (the same file through
// any link); commands that read long check this before they read.
bool NotTheInput(const std::string &out, const Input &in);

// Opens an output of the command, unless it is its input (the same file through any link):
// false after a message naming both. Nothing is written before this.
bool OpenOutput(output::File &out, const Input &in);

// Loads the whole input as a model (filtered by its survey prefix when filtered is true);
// null after a message on standard error.
std::unique_ptr<model::Model> LoadInput(const Input &in, bool filtered);

// Opens the input for a pass through its items; null after a message.
std::unique_ptr<model::ItemReader> ReadInput(const Input &in);

// True when a text file yielded no items at all, which is no survey data.
bool NoSurveyData(int version, uint64_t items);

// One line for a file whose reading stopped part-way: the file, the item (or a text file's line)
// and why.
std::string StoppedAt(const std::string &file, const model::Status &status);

// The subcommands of this folder.
Command AddInfo(CLI::App &app);
Command AddDump(CLI::App &app);
Command AddConvert(CLI::App &app);
Command AddPlot(CLI::App &app);
Command AddDemo(CLI::App &app);
Command AddExport(CLI::App &app);

}  // namespace survey

#endif
