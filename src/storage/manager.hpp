// The JSON document store: turns a document key such as "configs" or
// "agent/settings" into a file in the data directory and loads or saves a
// value there. Every save replaces its file atomically, so a reader sees the
// whole old document or the whole new one, never part of one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvane {

class Manager {
public:
    // The data directory under the user's home (created with its parents,
    // mode 0755, errors ignored).
    Manager();
    // A store over the given directory; tests and tools use this.
    explicit Manager(std::string configDir);

    const std::string& GetConfigDir() const { return configDir_; }

    // The file behind a key: one of the four fixed files, or the key with
    // ".json" appended, relative to the data directory.
    std::string pathForKey(std::string_view key) const;

    // The key's file relative to the data directory ("collections.json",
    // "agent/settings.json"), as errors name it.
    std::string fileNameForKey(std::string_view key) const;

    // Decodes the key's file into `target`. A missing file is success and
    // leaves `target` untouched, so the caller sees the empty value it passed.
    // A file that is not JSON fails with its name and the line
    // ("collections.json: syntax error at line 3"); JSON of another shape
    // with the decoder's message. Lock-free: saves never leave a partial
    // file in place.
    template <class T>
    Status LoadJSON(std::string_view key, T& target) const {
        auto value = readValue(key);
        if (!value) return value.error();
        if (!value->has_value()) return {};
        return json::fromValue(**value, target);
    }

    // Encodes `value` (two-space indentation, no trailing line feed) and
    // replaces the key's file with it.
    template <class T>
    Status SaveJSON(std::string_view key, const T& value) {
        return saveDocument(key, json::toJson(value, true));
    }

    // The raw document text, or none when the file does not exist. `stamp`,
    // when given, receives the stamp of the version read.
    Result<std::optional<std::string>> readDocument(std::string_view key, FileStamp* stamp = nullptr) const;

    // The parsed document, or none when the file does not exist.
    Result<std::optional<json::Value>> readValue(std::string_view key, FileStamp* stamp = nullptr) const;

    // The stamp of the key's file as it stands now, so that a service keeping
    // a document in memory can tell when someone else replaced it.
    FileStamp stampOf(std::string_view key) const { return torvane::stampOf(pathForKey(key)); }

    // Atomically replaces the key's file with `bytes`: a new owner-only
    // temporary file beside it, flushed to disk, renamed over the target, and
    // the directory flushed too so the rename survives a power loss. On any
    // failure the temporary file is removed and the old file is untouched.
    // A document nested deeper than loading reads back (json::kMaxDepth) is
    // refused before anything is written: saved, it could never be loaded
    // again, and every later load of the key would fail. Saves of all keys
    // are serialised. `written`, when given, receives the stamp of the saved
    // file.
    Status saveDocument(std::string_view key, std::string_view bytes, FileStamp* written = nullptr);

private:
    std::string configDir_;
    std::string historyLocalPath_;
    std::string historyPublicPath_;
    std::string configsPath_;
    std::string pathsPath_;
    std::mutex mu_;
};

}  // namespace torvane
