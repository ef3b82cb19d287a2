/*
 * Each emit takes the shared lock and calls the sink while holding it; attach and detach take it
 * exclusively, which is how detach waits for emits under way. With no sink, emits count a drop and
 * flushes do nothing.
 */
#include "bridge/event_hub.hpp"

#include <mutex>

namespace torvane::bridge {

void EventHub::attach(EventSink& sink) {
    std::unique_lock lock(mu_);
    sink_ = &sink;
}

void EventHub::detach() {
    std::unique_lock lock(mu_);
    sink_ = nullptr;
}

bool EventHub::attached() const {
    std::shared_lock lock(mu_);
    return sink_ != nullptr;
}

void EventHub::emitEvent(std::string_view name, std::string data) {
    std::shared_lock lock(mu_);
    if (!sink_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    sink_->emitEvent(name, std::move(data));
}

void EventHub::queueEvent(std::string_view name, std::string data) {
    std::shared_lock lock(mu_);
    if (!sink_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    sink_->queueEvent(name, std::move(data));
}

void EventHub::flushEvents() {
    std::shared_lock lock(mu_);
    if (sink_) sink_->flushEvents();
}

bool EventHub::readyForMore(std::function<void()> resume) {
    std::shared_lock lock(mu_);
    // With no sink, true comes back and resume is never stored or called.
    return !sink_ || sink_->readyForMore(std::move(resume));
}

}  // namespace torvane::bridge
