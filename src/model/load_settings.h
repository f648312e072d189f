// How the loader spreads its work over threads: the defaults, which tests change to take both
// paths on small files.
#ifndef VORDA_MODEL_LOAD_SETTINGS_H
#define VORDA_MODEL_LOAD_SETTINGS_H

#include <cstddef>
#include <cstdint>

namespace model::detail {

struct LoadSettings {
    // Items are read on a thread of their own for files of at least this many bytes (below it
    // the thread costs more than it saves).
    bool readAhead = true;
    uint64_t readAheadFrom = 1 << 20;
    // Only while the machine has a processor to spare (its load average is below the number of
    // processors this process may run on, less one; never where the system gives no load
    // average): on a busy machine the thread waits for a processor, and the taking
    // thread for it, longer than the reading takes.
    bool onlyWithSpareProcessor = true;
    // Items to a block read ahead.
    size_t blockItems = 2048;
    // The reading thread's start fails as on a system with no thread to give: the load goes on on
    // the caller's thread alone.
    bool failThreadStart = false;
};

// The settings every load uses; tests change them between loads.
LoadSettings &LoadThreading();

}  // namespace model::detail

#endif
