// The bookkeeping of queues to pages: producers are held while any page's
// queue is full and resumed, once, when the last one drains or goes away.
#include "bridge/backlog.hpp"

#include <gtest/gtest.h>

using namespace torvane;
using bridge::BacklogMeter;
using bridge::DrainGate;

TEST(Backlog, ProducersWaitUntilEveryFullQueueHasDrainedOrGone) {
    DrainGate gate;
    BacklogMeter a(gate, 100);
    BacklogMeter b(gate, 100);
    int resumed = 0;
    auto ask = [&] { return gate.readyForMore([&] { ++resumed; }); };

    EXPECT_TRUE(ask());
    a.add(100);  // at the bound, not over it
    EXPECT_TRUE(ask());
    a.add(1);  // a last small frame, a close frame say, tips it over
    b.add(500);
    EXPECT_FALSE(ask());

    a.remove(60);  // still above half the bound
    a.clear();     // the page went away while full
    EXPECT_EQ(resumed, 0) << "b is still full";
    a.clear();  // going away twice counts once
    EXPECT_EQ(resumed, 0);

    b.remove(450);  // down to half: drained
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(ask());
    b.remove(50);
    EXPECT_EQ(resumed, 1);
}
