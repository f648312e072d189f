// The few threads that draw and write a large picture: its page laid out, its pixels drawn and
// its PNG file deflated, each in parts side by side.
#ifndef SURVEY_PARALLEL_H
#define SURVEY_PARALLEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace survey {

// Threads for that much work, at least perThread of it each: one for a small picture, and
// never more than the machine has or than 8.
inline unsigned ThreadsFor(uint64_t work, uint64_t perThread) {
    constexpr unsigned kMaxThreads = 8;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<uint64_t>(work / perThread, 1, std::min(hw, kMaxThreads)));
}

// Runs work(0) to work(n - 1), all but the first on threads of their own (or here, when no
// thread can be had), and returns when every one is done.
template <class Work>
void RunEach(size_t n, const Work &work) {
    std::vector<std::thread> pool;
    for (size_t i = 1; i < n; ++i) {
        try {
            pool.emplace_back([&work, i] { work(i); });
        } catch (const std::system_error &) {
            work(i);
        }
    }
    if (n > 0) work(0);
    for (std::thread &t : pool) t.join();
}

// The start of part i of n things cut into parts of nearly the same size (i = parts: n).
inline size_t PartStart(size_t n, size_t parts, size_t i) { return n / parts * i + n % parts * i / parts; }

}  // namespace survey

#endif
