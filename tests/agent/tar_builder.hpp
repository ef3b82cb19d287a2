// Small gzip-compressed tar archives built in memory with libarchive, for
// the runtime installer's tests.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <span>
#include <string>
#include <vector>

namespace agenttest {

// One archive entry; content holds a file's bytes or a link's target, and mode gives its
// permission bits.
struct Member {
    enum Kind { File, Directory, Symlink };
    std::string name;
    Kind kind = File;
    std::string content;  // the file's bytes, or the link's target
    int mode = 0644;
};

inline Member file(std::string name, std::string content, int mode = 0644) {
    return Member{std::move(name), Member::File, std::move(content), mode};
}
// Directories get 0755 and symlinks 0777.
inline Member dir(std::string name) { return Member{std::move(name), Member::Directory, "", 0755}; }
inline Member symlinkTo(std::string name, std::string target) {
    return Member{std::move(name), Member::Symlink, std::move(target), 0777};
}

inline std::vector<unsigned char> tarGz(const std::vector<Member>& members) {
    // The archive is written into a fixed 64 MiB buffer (64 << 20 bytes); used receives the byte
    // count written, and the buffer is cut to that count once the archive is closed.
    std::vector<unsigned char> out(64 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // Entries are written as restricted pax tar, then gzip-compressed.
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
        switch (m.kind) {
            case Member::File:
                archive_entry_set_filetype(e, AE_IFREG);
                // A regular file's size goes into its header so that exactly that many data bytes
                // follow.
                archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
                break;
            case Member::Directory: archive_entry_set_filetype(e, AE_IFDIR); break;
            case Member::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, m.content.c_str());
                break;
        }
        archive_write_header(a, e);
        // Only regular files carry data; directories and links are header-only.
        if (m.kind == Member::File) archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

inline std::string manifestJson(const std::string& appVersion, const std::string& node, const std::string& bundle,
                                const std::string& deps) {
    // Values are pasted between quotes as given; manifestVersion is always 1, and the text uses
    // two-space indentation.
    return "{\n  \"manifestVersion\": 1,\n  \"appVersion\": \"" + appVersion + "\",\n  \"nodeVersion\": \"" + node +
           "\",\n  \"bundleHash\": \"" + bundle + "\",\n  \"depsHash\": \"" + deps + "\"\n}";
}

// A runtime archive in the shape the program carries: the manifest after
// node, as the real one has it.
struct RuntimeSpec {
    // The defaults give a complete runtime; a test changes one field to vary the archive, and
    // clearing withManifest leaves the manifest out.
    std::string appVersion = "2.2.12";
    std::string nodeVersion = "v22.22.2";
    std::string bundleHash = "sha256:b1";
    std::string depsHash = "sha256:d1";
    std::string nodeBytes = "#!/bin/sh\necho node\n";
    std::string bundleBytes = "// bundle one\n";
    std::vector<Member> modules = {file("./node_modules/@anthropic-ai/claude-agent-sdk/cli.js", "cli"),
                                   file("./node_modules/@anthropic-ai/claude-agent-sdk/package.json", "{}"),
                                   symlinkTo("./node_modules/.bin/claude", "../@anthropic-ai/claude-agent-sdk/cli.js")};
    bool withManifest = true;
};

inline std::vector<unsigned char> runtimeArchive(const RuntimeSpec& s) {
    // Entry order is root, node, manifest, version, bundle, package.json, then node_modules and
    // its members; node is made executable.
    std::vector<Member> members = {dir("."), file("./node", s.nodeBytes, 0755)};
    if (s.withManifest) {
        members.push_back(
            file("./.runtime-manifest.json", manifestJson(s.appVersion, s.nodeVersion, s.bundleHash, s.depsHash)));
    }
    // The version file holds the same appVersion as the manifest.
    members.push_back(file("./.version", s.appVersion));
    members.push_back(file("./bundle.cjs", s.bundleBytes));
    members.push_back(file("./package.json", "{\"name\":\"torvane-agent\"}"));
    members.push_back(dir("./node_modules"));
    for (const auto& m : s.modules) members.push_back(m);
    return tarGz(members);
}

}  // namespace agenttest
