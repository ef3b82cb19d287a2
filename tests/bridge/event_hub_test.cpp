// The hub that every feature emits into: events reach the shell attached to
// it, are dropped (and counted) while none is, and a shell that detaches is
// never entered again once detach() has returned.
#include "bridge/event_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/gate.hpp"

using namespace torvane;
using bridge::EventHub;

namespace {

class Recorder : public bridge::EventSink {
public:
    void emitEvent(std::string_view name, std::string data) override { record("emit", name, data); }
    void queueEvent(std::string_view name, std::string data) override { record("queue", name, data); }
    void flushEvents() override { record("flush", "", ""); }
    bool readyForMore(std::function<void()> resume) override {
        std::lock_guard lock(mu);
        waiting.push_back(std::move(resume));
        return ready;
    }

    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return lines;
    }

    std::mutex mu;
    bool ready = true;
    std::vector<std::function<void()>> waiting;

private:
    void record(std::string_view how, std::string_view name, std::string_view data) {
        std::lock_guard lock(mu);
        lines.push_back(std::string(how) + " " + std::string(name) + " " + std::string(data));
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST(EventHub, EventsReachTheAttachedSinkAndAreDroppedWithoutOne) {
    Recorder first;
    Recorder second;
    EventHub hub;

    hub.emitEvent("a:before", "1");
    EXPECT_EQ(hub.dropped(), 1u);
    EXPECT_TRUE(hub.readyForMore([] {})) << "nothing queued for anybody: a producer goes on";
    EXPECT_FALSE(hub.attached());

    hub.attach(first);
    hub.emitEvent("a:one", "1");
    hub.queueEvent("a:burst", "2");
    hub.flushEvents();
    hub.emit("a:typed", std::vector<int>{1, 2});
    first.ready = false;
    EXPECT_FALSE(hub.readyForMore([] {}));
    EXPECT_EQ(first.waiting.size(), 1u) << "the producer's resume is the sink's to call";

    hub.attach(second);  // a new sink takes the place of the old one
    hub.emitEvent("a:two", "3");
    hub.detach();
    hub.emitEvent("a:after", "4");
    hub.queueEvent("a:after", "5");
    hub.flushEvents();

    EXPECT_EQ(first.seen(),
              (std::vector<std::string>{"emit a:one 1", "queue a:burst 2", "flush  ", "emit a:typed [1,2]"}));
    EXPECT_EQ(second.seen(), (std::vector<std::string>{"emit a:two 3"}));
    EXPECT_EQ(hub.dropped(), 3u);
}

TEST(EventHub, DetachWaitsForAnEmitInsideTheSinkAndNoneEntersAfterIt) {
    // A sink whose emit waits at a gate, as a shell busy handing an event on.
    class Slow : public bridge::EventSink {
    public:
        testsupport::Gate release;
        std::atomic<bool> inside{false};
        std::atomic<int> emits{0};
        void emitEvent(std::string_view, std::string) override {
            inside = true;
            release.wait();
            ++emits;
            inside = false;
        }
    } sink;
    EventHub hub(sink);

    std::thread producer([&] { hub.emitEvent("a:slow", "1"); });
    while (!sink.inside) std::this_thread::yield();
    std::atomic<bool> detached{false};
    std::thread closer([&] {
        hub.detach();
        detached = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(detached.load()) << "detach returned while an emit was still inside the sink";
    sink.release.open();
    closer.join();
    producer.join();
    EXPECT_TRUE(detached.load());
    EXPECT_EQ(sink.emits.load(), 1);

    // From here on the sink may be gone: nothing reaches it.
    hub.emitEvent("a:late", "2");
    EXPECT_EQ(sink.emits.load(), 1);
    EXPECT_EQ(hub.dropped(), 1u);
}
