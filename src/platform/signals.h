// Ending on a termination signal with the process's own clean-up first.
#ifndef VORDA_PLATFORM_SIGNALS_H
#define VORDA_PLATFORM_SIGNALS_H

#include <functional>

namespace signals {

// On the first SIGTERM, SIGINT or SIGHUP, runs cleanUp on a thread of its own and then ends
// the process as that signal does by default (so its parent sees the signal). Blocks the three
// signals in the calling thread: call it before any other thread starts, so that all inherit
// the mask and only this helper takes them. Call it once.
void OnTermination(std::function<void()> cleanUp);

}  // namespace signals

#endif
