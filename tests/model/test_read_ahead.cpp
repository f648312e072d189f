// The ring that reads ahead, on its own: a block held stops every fill until it is let go, and
// a thread that cannot start leaves every block to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "read_ahead.h"

using model::detail::Filled;
using model::detail::ReadAhead;

namespace {

struct Block {
    int index = -1;
};

}  // namespace

// The second block must wait until the held one is released, because filling it overwrites what
// the held one refers to. The test waits until the filler has nothing it may do while the first
// block is held, so the order it asserts is the only one possible, not a race it won.
TEST(ReadAhead, AHeldBlockStopsEveryFillUntilItIsReleased) {
    constexpr int kBlocks = 6;
    ReadAhead<Block> ahead(3);
    std::atomic<int> fills{0}, released{0}, filledWhileHeld{0};

    std::mutex m;
    std::condition_variable idle;
    bool idleAfterFirst = false;
    ahead.onFillerWaits([&](size_t filled) {
        if (filled == 0) return;
        std::lock_guard lock(m);
        idleAfterFirst = true;
        idle.notify_all();
    });
    ASSERT_TRUE(ahead.start([&](Block &b) {
        const int n = fills++;
        if (n > 0 && released == 0) ++filledWhileHeld;
        b.index = n;
        return n == 0 ? Filled::Held : n + 1 == kBlocks ? Filled::Last : Filled::More;
    }));

    Block &first = ahead.next();
    EXPECT_EQ(first.index, 0);
    {
        std::unique_lock lock(m);
        idle.wait(lock, [&] { return idleAfterFirst; });
    }
    EXPECT_EQ(fills, 1) << "a block was filled while the held one was still taken";
    ++released;
    ahead.release();

    for (int i = 1; i < kBlocks; ++i) {
        Block &b = ahead.next();
        EXPECT_EQ(b.index, i);
        ahead.release();
    }
    ahead.stop();
    EXPECT_EQ(fills, kBlocks);
    EXPECT_EQ(filledWhileHeld, 0);
}

TEST(ReadAhead, AThreadThatCannotStartFillsNothing) {
    ReadAhead<Block> ahead(3);
    int fills = 0;
    EXPECT_FALSE(ahead.start(
        [&](Block &) {
            ++fills;
            return Filled::Last;
        },
        true));
    EXPECT_EQ(fills, 0);
    ahead.stop();
}
