// The one way events leave the application. Features and the services they
// own emit into the hub that App owns; the shell the application runs in
// attaches to it as the sink that carries events to the page, and detaches
// when it goes. No producer ever holds the shell itself, so a shell can be
// destroyed once it has detached, whatever threads are still finishing.
//
// A hub is a sink too: a feature whose producers may outlive its stop (the
// readers of a child process) gives them a hub of its own, attached to the
// application's, and detaches it when it stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "bridge/event_sink.hpp"

namespace torvane::bridge {

class EventHub final : public EventSink {
public:
    EventHub() = default;
    // Attached to `sink` from the start, for a producer tested alone.
    explicit EventHub(EventSink& sink) { attach(sink); }
    // Detaches whatever is attached.
    ~EventHub() override { detach(); }
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // Events go to `sink` from now on, in place of any sink before it.
    void attach(EventSink& sink);
    // Events are dropped from now on. Waits for every emit already inside
    // the sink, so the sink may be destroyed as soon as this returns.
    void detach();
    bool attached() const;

    // An event goes to the attached sink, or is dropped when none is: before
    // a shell attaches there is no page to show it, and after the shell has
    // detached the page is gone. Nothing a page must not miss travels only
    // as an event (the pending update and the warm-up state are also there
    // to be asked for), so a dropped event was news for nobody; holding it
    // for a later sink would deliver stale news to a page that has asked
    // for the current state already.
    void emitEvent(std::string_view name, std::string data) override;
    // A producer's burst, flushed at its end (EventSink::queueEvent).
    void queueEvent(std::string_view name, std::string data) override;
    void flushEvents() override;
    // EventSink::readyForMore. With no sink attached nothing is queued for
    // anybody, so a producer may always go on.
    bool readyForMore(std::function<void()> resume) override;

    // Events emitted while no sink was attached.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // Held shared by every emit for as long as it is inside the sink, and
    // exclusively to change the sink: detach thus waits for the emits under
    // way, while emits never wait for one another.
    mutable std::shared_mutex mu_;
    EventSink* sink_ = nullptr;
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace torvane::bridge
