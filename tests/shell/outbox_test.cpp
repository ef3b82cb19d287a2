// The outbox both shells send from: replies overtake queued events, one
// sender holds the turn at a time, a burst waits for its end (or for a
// batch's worth), and the bytes waiting hold producers back until they drain
// or the page goes.
#include "shell/outbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace torvane;
using shell::Outbox;
using shell::OutboxBatch;
using shell::OutboxLimits;
using Lane = Outbox::Lane;
using When = Outbox::When;

namespace {

shell::OutgoingFrame frame(std::string payload) { return shell::OutgoingFrame{std::move(payload)}; }

std::vector<std::string> payloads(const OutboxBatch& batch) {
    std::vector<std::string> out;
    for (const auto& f : batch.frames) out.push_back(f.payload);
    return out;
}

OutboxLimits limits(std::size_t bound, std::size_t batchEvents, std::size_t held = 64 * 1024) {
    OutboxLimits l;
    l.bound = bound;
    l.frameOverhead = 2;
    l.batchEventBytes = batchEvents;
    l.heldEventBytes = held;
    return l;
}

}  // namespace

TEST(Outbox, RepliesGoAheadOfQueuedEventsAndEventsLeaveInBatches) {
    bridge::DrainGate gate;
    Outbox box(gate, limits(1000, 6));
    box.open();
    ASSERT_TRUE(box.push(Lane::Event, frame("e1")));  // takes the turn
    EXPECT_FALSE(box.push(Lane::Event, frame("e2")));
    EXPECT_FALSE(box.push(Lane::Event, frame("e3")));
    EXPECT_FALSE(box.push(Lane::Reply, frame("r1")));
    EXPECT_FALSE(box.push(Lane::Event, frame("e4-large")));
    EXPECT_FALSE(box.push(Lane::Reply, frame("r2")));

    struct Want {
        std::vector<std::string> frames;
        std::size_t bytes;
    } batches[] = {
        {{"r1", "r2", "e1", "e2", "e3"}, 5 * 4},  // events up to 6 bytes
        {{"e4-large"}, 10},                       // one event even when over it
    };
    for (const auto& want : batches) {
        OutboxBatch batch;
        ASSERT_TRUE(box.takeBatch(batch));
        EXPECT_EQ(payloads(batch), want.frames);
        EXPECT_EQ(batch.bytes, want.bytes);
        box.sent(batch.bytes);
    }
    OutboxBatch none;
    EXPECT_FALSE(box.takeBatch(none)) << "nothing left: the turn goes back";
    EXPECT_FALSE(box.sending());
    EXPECT_TRUE(box.push(Lane::Reply, frame("r3"))) << "the next frame takes the turn again";
}

TEST(Outbox, FramesWaitForTheOpeningAndABurstForItsEnd) {
    bridge::DrainGate gate;
    Outbox box(gate, limits(1000, 1000, 10));
    EXPECT_FALSE(box.push(Lane::Reply, frame("early")));
    EXPECT_TRUE(box.open()) << "what queued before the opening goes at once";
    OutboxBatch batch;
    ASSERT_TRUE(box.takeBatch(batch));
    EXPECT_FALSE(box.takeBatch(batch));

    Outbox empty(gate);
    EXPECT_FALSE(empty.open());

    // Held events wait for the flush, until 10 bytes of them wait.
    EXPECT_FALSE(box.push(Lane::Event, frame("a"), When::AtFlush));  // 3 bytes
    EXPECT_FALSE(box.push(Lane::Event, frame("b"), When::AtFlush));  // 6
    EXPECT_TRUE(box.flush());
    OutboxBatch burst;
    ASSERT_TRUE(box.takeBatch(burst));
    EXPECT_EQ(payloads(burst), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(box.takeBatch(burst));
    EXPECT_FALSE(box.flush()) << "nothing waits";

    EXPECT_FALSE(box.push(Lane::Event, frame("cccc"), When::AtFlush));  // 6
    EXPECT_TRUE(box.push(Lane::Event, frame("dddd"), When::AtFlush)) << "a batch's worth does not wait for the end";
}

TEST(Outbox, BytesWaitingHoldProducersBackUntilTheyDrainOrThePageGoes) {
    bridge::DrainGate gate;
    int resumed = 0;
    auto ask = [&] { return gate.readyForMore([&] { ++resumed; }); };
    Outbox box(gate, limits(20, 1000));
    box.open();

    ASSERT_TRUE(box.push(Lane::Event, frame("0123456789")));  // 12 bytes
    EXPECT_TRUE(ask());
    box.push(Lane::Event, frame("0123456789"));  // 24: over the bound
    EXPECT_TRUE(box.full());
    EXPECT_FALSE(ask());
    OutboxBatch batch;
    ASSERT_TRUE(box.takeBatch(batch));
    EXPECT_TRUE(box.full()) << "taken is not yet sent";
    box.sent(batch.bytes);
    EXPECT_FALSE(box.full());
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(box.takeBatch(batch));

    // A page that closes drops its events but still sends its replies.
    box.push(Lane::Event, frame("0123456789"));
    box.push(Lane::Event, frame("0123456789"));
    box.push(Lane::Reply, frame("bye"));
    EXPECT_FALSE(ask());
    box.dropEvents();
    EXPECT_EQ(resumed, 2);
    OutboxBatch last;
    ASSERT_TRUE(box.takeBatch(last));
    EXPECT_EQ(payloads(last), std::vector<std::string>{"bye"});

    // A page that goes lets its producers go, and takes nothing more.
    box.push(Lane::Event, frame(std::string(30, 'x')));
    EXPECT_FALSE(ask());
    box.close();
    EXPECT_EQ(resumed, 3);
    EXPECT_TRUE(ask());
    EXPECT_FALSE(box.push(Lane::Reply, frame("late")));
    EXPECT_FALSE(box.takeBatch(last));
}
