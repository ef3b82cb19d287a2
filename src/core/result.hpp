// Errors as values: every operation that can fail returns a Result.
// An Error's text is exactly what the page sees; a wrapped cause is kept so
// callers can still inspect it, and its text follows the message after ": ".
// An error may also carry details for the page (one encoded JSON object,
// such as what a server answered), which wrapping keeps.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace torvane {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

    // The whole text: the message, then ": " and the cause's text when wrapped.
    std::string text() const { return cause_ ? message_ + ": " + cause_->text() : message_; }
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // The same error with `detailsJson` (an encoded JSON object) attached.
    Error withDetails(std::string detailsJson) && {
        details_ = std::make_shared<const std::string>(std::move(detailsJson));
        return std::move(*this);
    }
    // This error's details, else the nearest cause's; empty when none has any.
    const std::string& details() const {
        static const std::string none;
        for (const Error* e = this; e; e = e->cause()) {
            if (e->details_) return *e->details_;
        }
        return none;
    }

    // Walks the chain of causes, as callers testing for a particular failure do.
    template <class Pred>
    bool any(Pred pred) const {
        for (const Error* e = this; e; e = e->cause()) {
            if (pred(*e)) return true;
        }
        return false;
    }

private:
    std::string message_;
    std::shared_ptr<Error> cause_;
    std::shared_ptr<const std::string> details_;
};

// A value or an Error. Deliberately small: construct from either, test with
// ok(), read with value()/error().
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> v_;
};

// For operations that return only an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *err_; }

private:
    std::optional<Error> err_;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }

}  // namespace torvane
