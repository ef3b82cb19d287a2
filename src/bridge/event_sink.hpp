// How the application pushes named events to the page.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace torvane::bridge {

class EventSink {
public:
    virtual ~EventSink() = default;
    // `data` is one JSON value, already encoded. Fire-and-forget: a page that
    // has not subscribed to `name` simply does not see it.
    virtual void emitEvent(std::string_view name, std::string data) = 0;

    // For a producer that delivers bursts, such as a WebSocket reader with
    // many frames in one read: the event joins the page's queue but may wait
    // there for the producer's flushEvents(), so that a burst leaves in a
    // few large writes instead of one write per event. A sink may still send
    // early; it never holds an event past the next flushEvents().
    virtual void queueEvent(std::string_view name, std::string data) { emitEvent(name, std::move(data)); }
    // Sends what queueEvent left waiting. Cheap when nothing waits.
    virtual void flushEvents() {}

    // Flow control for producers that can wait, such as the WebSocket
    // readers: a page that reads slower than a peer sends would otherwise
    // pile up events without limit. True when the sink takes more events
    // now. False when its queue to the page is full; `resume` is then called
    // once, on some other thread, when the queue has drained. Producers that
    // cannot wait simply emit: nothing is ever dropped.
    virtual bool readyForMore(std::function<void()> resume) {
        (void)resume;
        return true;
    }

    template <class T>
    void emit(std::string_view name, const T& value) {
        emitEvent(name, json::toJson(value));
    }
};

}  // namespace torvane::bridge
