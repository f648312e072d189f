/*
 * Draws one status line on standard error and rewrites it in place. Calls to update() are
 * throttled by the clock, and those that pass go to draw(), which builds the whole line and writes
 * it in one go. draw() leaves behind the line's length and the fact that something is shown;
 * done() needs both to wipe it, and the destructor calls done() too.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace survey {

namespace {

std::string amount(uint64_t n, Progress::Unit unit) {
    char buf[48];
    if (unit == Progress::Unit::Bytes)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1e6);
    else
        std::snprintf(buf, sizeof buf, "%llu items", static_cast<unsigned long long>(n));
    return buf;
}

}  // namespace

Progress::Progress(std::string what, uint64_t total, Unit unit)
    : what_(std::move(what)), total_(total), unit_(unit), terminal_(isatty(STDERR_FILENO) != 0),
      dumb_([] {
          const char *term = std::getenv("TERM");
          return !term || !*term || std::strcmp(term, "dumb") == 0;
      }()),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { done(); }

void Progress::update(uint64_t done) {
    if (!terminal_) return;
    auto now = std::chrono::steady_clock::now();
    // Silent for the first second, then at most ten lines a second; last_ moves only when a line
    // is drawn.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(done);
}

void Progress::draw(uint64_t done) {
    // Never past the total: an estimate may fall short.
    if (total_ > 0) done = std::min(done, total_);
    std::string line = "\rsurvey: " + what_ + " ";
    if (total_ > 0) {
        constexpr int width = 30;
        double f = done >= total_ ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
        // Rounded down: 50 of 200 gives f = 0.25, so 7 of the 30 cells are filled, 23 are dots and
        // the percentage is 25.
        int filled = static_cast<int>(f * width);
        line += '[' + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "] ";
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3d%% ", static_cast<int>(f * 100));
        line += pct;
        line += amount(done, unit_) + " of " + amount(total_, unit_);
    } else {
        line += amount(done, unit_);
    }
    // Without escapes, spaces wipe what a longer line before left.
    size_t width = line.size();
    if (dumb_)
        line += std::string(lastWidth_ > width ? lastWidth_ - width : 0, ' ');
    else
        line += "\033[K";
    lastWidth_ = width;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::done() {
    // Nothing drawn, nothing to wipe: a second call, such as the destructor's after an explicit
    // one, writes nothing.
    if (!shown_) return;
    if (dumb_) {
        std::string blank(1, '\r');
        blank.append(lastWidth_, ' ');
        blank += '\r';
        std::fputs(blank.c_str(), stderr);
    } else {
        std::fputs("\r\033[K", stderr);
    }
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace survey
