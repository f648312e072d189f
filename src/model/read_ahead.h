// Blocks of work filled on a thread of their own and taken in the same order on the caller's:
// the loader reads items from the library while it takes the ones read before.
#ifndef VORDA_MODEL_READ_AHEAD_H
#define VORDA_MODEL_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace model::detail {

// What filling a block says of the next one.
enum class Filled {
    More,     // fill the next block
    Held,     // the block refers to what the next fill overwrites: wait until it is released
    Last,     // nothing follows
};

// A ring of a few blocks, so that the memory in flight stays flat however long the input.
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
    // (nothing has been filled then).
    template <class Fill>
    bool start(Fill fill) {
        try {
            thread_ = std::thread([this, fill]() mutable { loop(fill); });
        } catch (const std::system_error &) {
            return false;
        }
        return true;
    }

    // The next block in order, the caller's until release(); an exception the filler met is
    // thrown here, in its place.
    Block &next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > taken_ || error_; });
        if (filled_ == taken_) std::rethrow_exception(error_);
        return blocks_[taken_++ % blocks_.size()];
    }
    // The block from next() may be filled again.
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }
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
    template <class Fill>
    void loop(Fill &fill) {
        for (size_t n = 0;; ++n) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || n - released_ < blocks_.size(); });
                if (stopping_) return;
            }
            Filled f;
            try {
                f = fill(blocks_[n % blocks_.size()]);
            } catch (...) {
                std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                filled_ = n + 1;
            }
            changed_.notify_all();
            if (f == Filled::Last) return;
            if (f == Filled::Held) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || released_ > n; });
            }
        }
    }

    std::vector<Block> blocks_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t filled_ = 0, taken_ = 0, released_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

}  // namespace model::detail

#endif
