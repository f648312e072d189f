// Process logger: one line per message on standard error, behind a prefix.
#ifndef VORDA_PLATFORM_LOG_H
#define VORDA_PLATFORM_LOG_H

#include <functional>
#include <string>

namespace logging {

// Parts of the prefix; the default is date and time, like most loggers.
enum Flags : unsigned {
    kDate = 1u << 0,       // 2021/03/11
    kTime = 1u << 1,       // 12:34:56
    kShortFile = 1u << 2,  // main.cpp:42:
};

void SetFlags(unsigned flags);

// The prefix for a call at file:line under the current flags, e.g. "main.cpp:42: ".
std::string Prefix(const char *file, int line);

void Print(const char *file, int line, const std::string &message);

// Logs the message, runs the fatal hook, and ends the process with exit status 1: other
// threads are not waited for and no destructors run. A second fatal call while the first
// runs its hook waits for the exit.
[[noreturn]] void Fatal(const char *file, int line, const std::string &message);

// Runs on the fatal path after the message and before the exit (it closes the window); it
// must not call Fatal itself. Null removes it.
void SetFatalHook(std::function<void()> hook);

}  // namespace logging

#define LOG_PRINT(msg) ::logging::Print(__FILE__, __LINE__, (msg))
#define LOG_FATAL(msg) ::logging::Fatal(__FILE__, __LINE__, (msg))

#endif
