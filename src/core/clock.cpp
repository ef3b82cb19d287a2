/*
 * Turns the system clock into epoch counts, process-wide unique ids and local-time texts; both
 * text formats go through localParts, which splits a time point into a broken-down local time and
 * a non-negative nanosecond remainder.
 */
#include "core/clock.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace torvane {

std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string clockId() {
    // Monotonic within the process: ids are keys, and two made in the same
    // clock tick must not collide.
    static std::atomic<std::int64_t> last{0};
    std::int64_t now = nowNanos();
    std::int64_t prev = last.load();
    std::int64_t next;
    do {
        // A lost race refreshes prev and the value is recomputed from it; when the clock has not
        // passed prev, e.g. now 100 and prev 100, the id becomes 101, so ids keep rising even if
        // the system clock steps back.
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return std::to_string(next);
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

struct LocalParts {
    std::tm tm{};
    long nanos = 0;
};

LocalParts localParts(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
    long frac = static_cast<long>(ns % 1000000000);
    // Division truncates toward zero, so before the epoch the remainder is negative: ns -1 gives
    // secs 0 and frac -1, corrected here to secs -1 and frac 999999999.
    if (frac < 0) {
        frac += 1000000000;
        secs -= 1;
    }
    LocalParts p;
    localtime_r(&secs, &p.tm);
    p.nanos = frac;
    return p;
}

}  // namespace

std::string rfc3339Nano(std::chrono::system_clock::time_point t) {
    LocalParts p = localParts(t);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                          p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    std::string out(buf, static_cast<std::size_t>(n));
    if (p.nanos != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    long off = p.tm.tm_gmtoff;
    if (off == 0) {
        out += "Z";
    } else {
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        // The offset is in seconds east of UTC: 3600 gives +01:00 and -16200 gives -04:30.
        std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
        out += buf;
    }
    return out;
}

std::string nowRfc3339Nano() { return rfc3339Nano(std::chrono::system_clock::now()); }

std::string logTimestamp(std::chrono::system_clock::time_point t) {
    LocalParts p = localParts(t);
    char buf[64];  // room for any int the fields could hold
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                  p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return buf;
}

}  // namespace torvane
