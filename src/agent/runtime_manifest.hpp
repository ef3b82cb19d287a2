// The identity of an unpacked agent runtime, kept beside it as
// .runtime-manifest.json, and the plan that compares a stored runtime with
// the carried one to decide which components to replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace torvane::agent {

struct RuntimeManifest {
    std::int64_t manifestVersion = 0;
    std::string appVersion;
    std::string nodeVersion;
    std::string bundleHash;  // "sha256:" + hex of bundle.cjs
    std::string depsHash;    // "sha256:" + hex identifying package.json and node_modules
};

inline auto describe(RuntimeManifest*) {
    return json::record<RuntimeManifest>(
        "RuntimeManifest", json::field("manifestVersion", &RuntimeManifest::manifestVersion),
        json::field("appVersion", &RuntimeManifest::appVersion),
        json::field("nodeVersion", &RuntimeManifest::nodeVersion),
        json::field("bundleHash", &RuntimeManifest::bundleHash), json::field("depsHash", &RuntimeManifest::depsHash));
}

struct UpdatePlan {
    bool full = false;
    bool node = false;
    bool bundle = false;
    bool dependencies = false;
    std::string text;

    bool anything() const { return full || node || bundle || dependencies; }
};

// What to replace to turn the stored runtime (none when there is no usable
// manifest) into the carried one. The application version takes no part:
// a new program with the same runtime components extracts nothing.
UpdatePlan planComponentUpdate(const std::optional<RuntimeManifest>& stored, const RuntimeManifest& carried);

// Whether an incremental update under `plan` writes the archive member
// `name` (taken with or without a leading "./").
bool memberSelected(const UpdatePlan& plan, std::string_view name);

}  // namespace torvane::agent
