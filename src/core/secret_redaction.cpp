/*
 * Keeps one list of secret values per owner under a mutex and, after every publish or withdraw,
 * rebuilds one merged, sorted and deduplicated vector for redactSecrets() to read. The merged
 * vector is replaced whole under the lock, and a reader only copies its shared pointer under the
 * lock, then scans that snapshot without it, so a change during a scan does not disturb the scan.
 * An atomic flag lets redaction skip the lock entirely while no value of at least
 * kShortestRedactedSecret bytes is published.
 */
#include "core/secret_redaction.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace torvane {

namespace {

struct Registry {
    std::mutex mu;
    std::map<const void*, std::vector<std::string>> byOwner;
    // Every published value once, longest first; replaced whole on each
    // change so that readers only copy a pointer.
    std::shared_ptr<const std::vector<std::string>> all = std::make_shared<std::vector<std::string>>();
    std::atomic<bool> any{false};

    void rebuildLocked() {
        auto merged = std::make_shared<std::vector<std::string>>();
        for (const auto& [_, values] : byOwner) {
            for (const auto& v : values) {
                if (v.size() >= kShortestRedactedSecret) merged->push_back(v);
            }
        }
        // Longest first, with ties broken by text so that equal values from different owners sit
        // next to each other for unique() below; with "token123" and "token", the longer is masked
        // first and the shorter then no longer finds it.
        std::sort(merged->begin(), merged->end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() > b.size() : a < b;
        });
        merged->erase(std::unique(merged->begin(), merged->end()), merged->end());
        any.store(!merged->empty());
        all = std::move(merged);
    }
};

Registry& registry() {
    // Never destroyed: log lines may be written while the process exits.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void publishSecrets(const void* owner, std::vector<std::string> values) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.byOwner[owner] = std::move(values);
    r.rebuildLocked();
}

void withdrawSecrets(const void* owner) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // Withdrawing an owner that published nothing leaves the merged vector untouched.
    if (r.byOwner.erase(owner) > 0) r.rebuildLocked();
}

std::string redactSecrets(std::string_view line) {
    Registry& r = registry();
    if (!r.any.load()) return std::string(line);
    std::shared_ptr<const std::vector<std::string>> values;
    {
        std::lock_guard lock(r.mu);
        // Copying the pointer keeps this snapshot alive even if a publish replaces `all` while the
        // scan runs.
        values = r.all;
    }
    std::string out(line);
    for (const auto& secret : *values) {
        std::size_t at = out.find(secret);
        if (at == std::string::npos) continue;
        std::string masked;
        masked.reserve(out.size());
        std::size_t from = 0;
        // Each pass masks every occurrence of one secret before the next, shorter secret searches
        // the already masked text.
        for (; at != std::string::npos; at = out.find(secret, from)) {
            masked.append(out, from, at - from);
            masked.append(kRedactedSecret);
            from = at + secret.size();
        }
        masked.append(out, from, std::string::npos);
        out = std::move(masked);
    }
    return out;
}

}  // namespace torvane
