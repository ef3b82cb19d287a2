// How the application pushes named events to the page.
#pragma once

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

    template <class T>
    void emit(std::string_view name, const T& value) {
        emitEvent(name, json::toJson(value));
    }
};

}  // namespace torvane::bridge
