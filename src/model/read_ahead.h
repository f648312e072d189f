// Blocks of work filled on a thread of their own and taken in the same order on the caller's:
// the loader reads items from the library while it takes the ones read before.
#ifndef VORDA_MODEL_READ_AHEAD_H
#define VORDA_MODEL_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace model::detail {

// What filling a block says of the next one.
enum class Filled {
    More,  // fill the next block
    Held,  // the block refers to what the next fill overwrites: wait until it is released
    Last,  // nothing follows
};

// A ring of a few blocks, so that the memory in flight stays flat however long the input. The
// blocks are filled one at a time, in order, by the thread of its own or, when that thread has
// not started the next block by the time the caller wants it (on a busy machine it may wait
// long for a processor), by the caller itself.
template <class Block>
class ReadAhead {
public:
    explicit ReadAhead(size_t blocks) : blocks_(blocks) {}
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;
    ~ReadAhead() { stop(); }

    Block &block(size_t i) { return blocks_[i]; }
    size_t size() const { return blocks_.size(); }

    // Starts the filling thread; fill(Block &) fills one block. False when the thread cannot start
    // (nothing has been filled then); failToStart makes it fail as a system out of threads does,
    // for tests of what follows.
    bool start(std::function<Filled(Block &)> fill, bool failToStart = false) {
        fill_ = std::move(fill);
        try {
            if (failToStart) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    // The next block in order, the caller's until release(); an exception the filler met is
    // thrown here, in its place.
    Block &next() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (filled_ > taken_) return blocks_[taken_++ % blocks_.size()];
            if (error_) std::rethrow_exception(error_);
            if (mayFill())
                fillOne(lock);
            else
                changed_.wait(lock);
        }
    }
    // The block from next() may be filled again.
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }
    // Called on the filling thread, under the ring's lock, each time it waits with the number of
    // blocks filled so far: tests wait for it to show the filler has nothing it may do. Set
    // before start().
    void onFillerWaits(std::function<void(size_t filled)> waits) { waits_ = std::move(waits); }
    // Stops the filler after the block it is filling, and waits for it.
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    // Whether a block may be filled now (under the lock): none is being filled, a block is free,
    // and no block held refers to what the fill would overwrite.
    bool mayFill() const {
        return !filling_ && !ended_ && !stopping_ && filled_ - released_ < blocks_.size() && released_ >= heldUntil_;
    }
    // Fills the next block, with the lock held on entry and on return (not while filling).
    void fillOne(std::unique_lock<std::mutex> &lock) {
        const size_t n = filled_;
        filling_ = true;
        lock.unlock();
        Filled f = Filled::Last;
        std::exception_ptr error;
        try {
            f = fill_(blocks_[n % blocks_.size()]);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        filling_ = false;
        if (error) {
            error_ = error, ended_ = true;
        } else {
            filled_ = n + 1;
            if (f == Filled::Last) ended_ = true;
            if (f == Filled::Held) heldUntil_ = n + 1;
        }
        changed_.notify_all();
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (!stopping_ && !ended_ && !mayFill()) {
                if (waits_) waits_(filled_);
                changed_.wait(lock);
            }
            if (stopping_ || ended_) return;
            fillOne(lock);
        }
    }

    std::vector<Block> blocks_;
    std::function<Filled(Block &)> fill_;
    std::function<void(size_t)> waits_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t filled_ = 0, taken_ = 0, released_ = 0, heldUntil_ = 0;
    bool filling_ = false, ended_ = false, stopping_ = false;
    std::exception_ptr error_;
};

}  // namespace model::detail

#endif
