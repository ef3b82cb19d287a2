/*
 * Captures a refused opening handshake as a HandshakeRefusal and turns it into the JSON details
 * the page shows, including how far the server's clock is from ours. describeRefusal formats and
 * trims the response once. refusalDetailsJson later reads the kept Date header through
 * parseHttpDate, which splits the date on blanks and checks its fields by position. The helpers
 * reject any field that is not entirely digits, so a malformed date gives no skew instead of a
 * wrong one.
 */
#include "services/websocket/handshake_refusal.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

#include "core/json.hpp"

namespace torvane {
namespace {

// Where a cut at `limit` bytes falls back to so that no UTF-8 sequence is
// split: never in front of a continuation byte.
std::size_t characterBoundary(std::string_view text, std::size_t limit) {
    // Text within the limit is kept whole, which also keeps text[end] below in range.
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

int monthOf(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        // The index 0 to 11 is tm_mon directly; -1 for an unknown name is caught later by the
        // tm_mon < 0 check.
        if (kMonths[i] == name) return static_cast<int>(i);
    }
    return -1;
}

bool readNumber(std::string_view text, int& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be consumed, so "06x" and " 6" fail.
    return ec == std::errc() && end == text.data() + text.size();
}

// "HH:MM:SS"
bool readTime(std::string_view text, std::tm& tm) {
    // Fields sit at fixed positions; tm_sec may be 60 to allow a leap second.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    return readNumber(text.substr(0, 2), tm.tm_hour) && readNumber(text.substr(3, 2), tm.tm_min) &&
           readNumber(text.substr(6, 2), tm.tm_sec) && tm.tm_hour < 24 && tm.tm_min < 60 && tm.tm_sec <= 60;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

}  // namespace

HandshakeRefusal describeRefusal(int status, std::string_view reason, unsigned version, std::string_view body,
                                 std::string_view date) {
    HandshakeRefusal out;
    out.status = status;
    // version 11 gives "HTTP/1.1" and 10 gives "HTTP/1.0".
    out.statusLine =
        "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " + std::to_string(status);
    // Without a reason phrase the line stays "HTTP/1.1 401".
    if (!reason.empty()) out.statusLine += " " + std::string(reason);
    out.body = std::string(body.substr(0, characterBoundary(body, kRefusalBodyLimit)));
    out.date = std::string(date);
    return out;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    auto w = words(text);
    std::tm tm{};
    int year = 0;
    if (w.size() == 6 && w[5] == "GMT") {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        tm.tm_mon = monthOf(w[2]);
        // IMF-fixdate fields: w[1] is the day, w[2] the month, w[3] the year and w[4] the time;
        // the weekday in w[0] is not checked.
        if (!readNumber(w[1], tm.tm_mday) || !readNumber(w[3], year) || !readTime(w[4], tm)) return std::nullopt;
    } else if (w.size() == 4 && w[3] == "GMT") {
        // Obsolete RFC 850 form: "Sunday, 06-Nov-94 08:49:37 GMT"
        std::string_view d = w[1];
        // "06-Nov-94" is exactly 9 characters, with dashes at positions 2 and 6.
        if (d.size() != 9 || d[2] != '-' || d[6] != '-') return std::nullopt;
        tm.tm_mon = monthOf(d.substr(3, 3));
        if (!readNumber(d.substr(0, 2), tm.tm_mday) || !readNumber(d.substr(7, 2), year) || !readTime(w[2], tm)) {
            return std::nullopt;
        }
        // Two-digit years pivot at 70: 94 becomes 1994 and 25 becomes 2025.
        year += year < 70 ? 2000 : 1900;
    } else if (w.size() == 5) {
        // asctime form: "Sun Nov  6 08:49:37 1994"
        tm.tm_mon = monthOf(w[1]);
        if (!readNumber(w[2], tm.tm_mday) || !readTime(w[3], tm) || !readNumber(w[4], year)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // An unknown month, a day outside 1 to 31 or a year before 1970 gives no date.
    if (tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_mday > 31 || year < 1970) return std::nullopt;
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC, matching GMT; -1 marks failure.
    const std::time_t seconds = timegm(&tm);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

std::string refusalDetailsJson(const HandshakeRefusal& refusal, std::chrono::system_clock::time_point now) {
    json::Object details;
    details["httpStatus"] = refusal.status;
    details["httpStatusLine"] = refusal.statusLine;
    details["httpBody"] = refusal.body;
    if (!refusal.date.empty()) {
        details["serverDate"] = refusal.date;
        if (auto server = parseHttpDate(refusal.date)) {
            // The header gives whole seconds, cut down: the server's clock
            // was somewhere in that second, so its middle is compared, and a
            // server in step reads as 0 rather than -1.
            auto skew = std::chrono::duration_cast<std::chrono::milliseconds>(*server - now).count() + 500;
            details["clockSkewSeconds"] = static_cast<std::int64_t>(std::llround(static_cast<double>(skew) / 1000.0));
        }
    }
    return json::encode(details);
}

}  // namespace torvane
