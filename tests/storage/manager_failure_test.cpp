// Saves that fail part-way. Each failing save runs in a forked child so that
// what makes it fail (another user id, a file size limit) stays in that
// child; the parent then inspects what the save left on disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/manager.hpp"
#include "support/temp_dir.hpp"
#include "test_records.hpp"

using namespace torvane;
using testsupport::TempDir;

namespace {

struct SaveOutcome {
    bool ran = false;  // the child reported back
    bool ok = false;
    std::string error;
};

// Runs `prepare` and then one save of `entries` under `key` in a child
// process, and returns what the save answered.
SaveOutcome saveInChild(const std::string& configDir, const std::string& key,
                        const std::vector<storetest::Entry>& entries, const std::function<bool()>& prepare) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        if (!prepare()) {
            report = "-prepare failed";
        } else {
            Manager store(configDir);
            auto st = store.SaveJSON(key, entries);
            report = st.ok() ? std::string("+") : "-" + st.error().text();
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    SaveOutcome out;
    if (report.empty()) return out;
    out.ran = true;
    out.ok = report[0] == '+';
    out.error = report.substr(1);
    return out;
}

// Drops to an unprivileged user so that directory permissions apply (the
// tests usually run as root, which ignores them).
bool becomeNobody() {
    if (::geteuid() != 0) return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

bool limitFileSize() {
    // Without this the write past the limit kills the process instead of
    // failing with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

}  // namespace

TEST(StoreFailedSave, LeavesThePreviousFileByteForByteAndNoTemporaryFile) {
    struct Case {
        const char* name;
        const char* key;
        // Where the old content lives (its parents are made as needed).
        const char* oldFile;
        // Applied after the old file is in place.
        std::function<void(const std::string& dir)> arrange;
        std::function<bool()> inChild;
        const char* systemMessage;
    } cases[] = {
        {"directory not writable", "configs", "configs.json",
         [](const std::string& dir) {
             // Root is turned into nobody in the child, who may search this
             // directory but not write it; anyone else loses write here.
             ::chmod(dir.c_str(), ::geteuid() == 0 ? 0755 : 0555);
         },
         becomeNobody, "permission denied"},
        {"write fails part-way", "history_local", "history_local.json", [](const std::string&) {}, limitFileSize,
         "file too large"},
        {"parent directory is a file", "agent/settings", "agent", [](const std::string&) {}, [] { return true; },
         "not a directory"},
        {"target is a directory", "collections", "collections.json/keep", [](const std::string&) {},
         [] { return true; }, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string oldPath = dir / c.oldFile;
        const std::string oldBytes = "{\"previous\": \"document\", \"keep\": [1, 2, 3]}\n";
        std::filesystem::create_directories(std::filesystem::path(oldPath).parent_path());
        testsupport::writeFile(oldPath, oldBytes);
        ASSERT_EQ(testsupport::readFile(oldPath), oldBytes);
        c.arrange(dir.path());
        const auto before = testsupport::listDir(dir.path());

        auto outcome = saveInChild(dir.path(), c.key, storetest::makeEntries(200, 1), c.inChild);
        ::chmod(dir.path().c_str(), 0755);

        ASSERT_TRUE(outcome.ran);
        ASSERT_NE(outcome.error, "prepare failed");
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find(c.systemMessage), std::string::npos) << outcome.error;
        EXPECT_EQ(testsupport::readFile(oldPath), oldBytes);
        // Nothing new anywhere: no temporary file beside the target, and a
        // target that is a directory keeps exactly its content.
        EXPECT_EQ(testsupport::listDir(dir.path()), before);
        if (testsupport::isDirectory(dir / "collections.json")) {
            EXPECT_EQ(testsupport::listDir(dir / "collections.json"), std::vector<std::string>{"keep"});
        }
    }
}

TEST(StoreFailedSave, TheNextSaveSucceedsOnceTheCauseIsGone) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    testsupport::writeFile(dir / "history_local.json", "[]");
    auto failed = saveInChild(dir.path(), "history_local", storetest::makeEntries(200, 1), limitFileSize);
    ASSERT_TRUE(failed.ran);
    ASSERT_FALSE(failed.ok);

    Manager store(dir.path());
    auto entries = storetest::makeEntries(200, 2);
    ASSERT_TRUE(store.SaveJSON("history_local", entries).ok());
    std::vector<storetest::Entry> back;
    ASSERT_TRUE(store.LoadJSON("history_local", back).ok());
    EXPECT_EQ(back, entries);
    EXPECT_TRUE(testsupport::tempFilesIn(dir.path()).empty());
}
