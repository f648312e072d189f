// A progress bar on standard error, for a person watching a long run: shown only when
// standard error is a terminal and the work has taken more than a second, and wiped when done.
// A terminal that cannot move the cursor (TERM=dumb) gets plain text without escapes.
#ifndef SURVEY_PROGRESS_H
#define SURVEY_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace survey {

class Progress {
public:
    enum class Unit { Bytes, Items };
    // total 0: not known, the bar then shows only what is done.
    Progress(std::string what, uint64_t total, Unit unit);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Cheap enough to call every few thousand items.
    void update(uint64_t done);
    // The same, when the total has become known or changed.
    void update(uint64_t done, uint64_t total) {
        total_ = total;
        update(done);
    }
    void done();

private:
    void draw(uint64_t done);
    std::string what_;
    uint64_t total_;
    Unit unit_;
    bool terminal_, dumb_;
    bool shown_ = false;
    size_t lastWidth_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace survey

#endif
