// A request for a payload while it is being made waits for it and gets the same bytes, also when
// that making fails and the request has to make it itself. The making is held until the request
// is known to wait, so that this path is taken on every run rather than by chance.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "builder.h"
#include "model.h"
#include "payloads.h"
#include "viewer_api.h"

using namespace builder;

namespace {

// What the held making and the waiting request tell each other.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int makings = 0;   // begun
    int waits = 0;     // requests that found the payload being made
    bool failFirst = false;
};
Gate gate;

// api/model.bin as one piece, made once a request waits for it; the first making throws when
// failFirst.
web::PayloadBytes HeldModelBin(const std::shared_ptr<const model::Model> &m) {
    std::unique_lock lock(gate.mutex);
    const bool first = ++gate.makings == 1;
    gate.changed.notify_all();
    if (first) {
        gate.changed.wait(lock, [] { return gate.waits > 0; });
        if (gate.failFirst) throw std::bad_alloc();
    }
    lock.unlock();
    struct Made {
        std::string bytes;
        http::Pieces pieces;
    };
    auto made = std::make_shared<Made>();
    made->bytes = web::ModelBin(*m);
    made->pieces.emplace_back(made->bytes);
    return web::PayloadBytes(made, &made->pieces);
}

void Waiting() {
    std::lock_guard lock(gate.mutex);
    ++gate.waits;
    gate.changed.notify_all();
}

std::shared_ptr<const model::Model> Cave() {
    model::LoadResult r = model::Load(
        Write({Move(412000.25, 5190000.5, 1500), Leg(412003.25, 5190004.5, 1500, "cave.upper"),
               Station("cave.upper.1", 412000.25, 5190000.5, 1500, 0x04),
               Station("cave.upper.2", 412003.25, 5190004.5, 1500, 0x02)}),
        nullptr);
    EXPECT_TRUE(r) << r.error.reason;
    return std::move(r.model);
}

TEST(CachedPayload, ARequestWhileItIsMadeWaitsForItOrMakesItWhenThatFails) {
    const std::shared_ptr<const model::Model> m = Cave();
    const std::string expected = web::ModelBin(*m);
    for (const bool failFirst : {false, true}) {
        SCOPED_TRACE(failFirst ? "the first making fails" : "the first making succeeds");
        {
            std::lock_guard lock(gate.mutex);
            gate.makings = gate.waits = 0;
            gate.failFirst = failFirst;
        }
        web::CachedPayload payload(HeldModelBin, Waiting);
        web::PayloadBytes made, asked;
        bool makerFailed = false;
        std::thread maker([&] {
            std::string error;
            try {
                made = payload.Get(m, &error);
            } catch (const std::bad_alloc &) {
                makerFailed = true;
            }
        });
        {
            std::unique_lock lock(gate.mutex);
            gate.changed.wait(lock, [] { return gate.makings > 0; });
        }
        // The making has begun and waits for this request.
        std::string error;
        asked = payload.Get(m, &error);
        maker.join();
        EXPECT_EQ(gate.waits, 1);
        ASSERT_TRUE(asked) << error;
        EXPECT_EQ(http::Joined(*asked), expected);
        EXPECT_EQ(makerFailed, failFirst);
        EXPECT_EQ(gate.makings, failFirst ? 2 : 1);
        if (!failFirst) {
            EXPECT_EQ(made, asked);
        }
        // Made now: later requests neither wait nor make it again.
        EXPECT_EQ(payload.Get(m, &error), asked);
        EXPECT_EQ(gate.waits, 1);
        EXPECT_EQ(gate.makings, failFirst ? 2 : 1);
    }
}

}  // namespace
