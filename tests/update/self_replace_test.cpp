// Replacing the program's file: whatever happens at whatever moment (a
// failure, a crash, a reader opening the file meanwhile), the target path
// holds the whole old program or the whole new one, never nothing and never
// a part.
#include "update/self_replace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/crypto.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::listDir;
using testsupport::modeOf;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Starts the content with a shell header that names the fill character, then pads it with that
// character up to `size` bytes, so two programs with different fills differ throughout and any mix
// of them matches neither.
std::string program(char fill, std::size_t size) {
    std::string out = "#!/bin/sh\n# program " + std::string(1, fill) + "\n";
    out.resize(size, fill);
    return out;
}

// Replaces `target` with `content` (put in a file of its own first, as a
// download would be).
Status replaceWith(const std::string& target, const std::string& content, const std::string& scratch,
                   const InstallStepHook& hook = {}) {
    // The download sits in scratch rather than beside the target, so listing the target's
    // directory shows only what the installation itself left there.
    const std::string source = scratch + "/download";
    writeFile(source, content);
    // Both the open descriptor and the download's path go to replaceExecutable, and the descriptor
    // is closed right after the call, whatever the result.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    Status st = replaceExecutable(planInstall(target), fd, source, hook);
    ::close(fd);
    return st;
}

// The steps the failure and crash tests inject at, in the order they are tried; nameOf labels each
// one in the assertion messages.
constexpr InstallStep kAllSteps[] = {InstallStep::WriteNew, InstallStep::NewPartlyWritten, InstallStep::KeepOld,
                                     InstallStep::Swap};

const char* nameOf(InstallStep step) {
    switch (step) {
        case InstallStep::WriteNew: return "write .new";
        case InstallStep::NewPartlyWritten: return "halfway through .new";
        case InstallStep::KeepOld: return "keep .old";
        case InstallStep::Swap: return "rename";
    }
    return "?";
}

class SelfReplace : public ::testing::Test {
protected:
    TempDir bin;      // where the program lives
    TempDir scratch;  // where downloads land
    std::string target = bin / "torvanetool";
    // Larger than one copy block, so a crash halfway leaves a partial .new.
    std::string oldProgram = program('o', 1500000);
    // Twice the old program's size and filled with another character, so a target holding part of
    // one beside part of the other matches neither.
    std::string newProgram = program('n', 3000000);

    void SetUp() override {
        writeFile(target, oldProgram);
        ::chmod(target.c_str(), 0755);
    }
};

}  // namespace

// Each helper name puts a dot before the target's file name and .new or .old after it, in the
// target's own directory: a bare name gets "./", the root directory gives "/.torvanetool.new", and
// spaces stay as they are.
TEST(InstallPlan, HelperFilesSitBesideTheTarget) {
    struct Case {
        const char* target;
        const char* newPath;
        const char* oldPath;
    } cases[] = {
        {"/opt/torvane/torvanetool", "/opt/torvane/.torvanetool.new", "/opt/torvane/.torvanetool.old"},
        {"/torvanetool", "/.torvanetool.new", "/.torvanetool.old"},
        {"torvanetool", "./.torvanetool.new", "./.torvanetool.old"},
        {"/a b/tool v2", "/a b/.tool v2.new", "/a b/.tool v2.old"},
    };
    for (const auto& c : cases) {
        auto plan = planInstall(c.target);
        EXPECT_EQ(plan.target, c.target);
        EXPECT_EQ(plan.newPath, c.newPath);
        EXPECT_EQ(plan.oldPath, c.oldPath);
    }
}

TEST_F(SelfReplace, PutsTheNewProgramInPlaceWithMode0755AndNoLeftovers) {
    // Under umask 077 a newly created file would lose its group and other bits, so mode 0755
    // afterwards shows the mode is set on the file itself; the old mask comes back before any
    // assertion can return.
    const mode_t saved = ::umask(077);
    Status st = replaceWith(target, newProgram, scratch.path());
    ::umask(saved);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(readFile(target), newProgram);
    EXPECT_EQ(modeOf(target), 0755);
    EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
}

TEST_F(SelfReplace, LeftoversOfAnEarlierCrashDoNotStandInTheWay) {
    // Stale helper files like those an interrupted run could leave; the installation has to
    // overwrite or remove both.
    writeFile(bin / ".torvanetool.new", "half a program");
    writeFile(bin / ".torvanetool.old", "an older program");
    Status st = replaceWith(target, newProgram, scratch.path());
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(readFile(target), newProgram);
    EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
}

TEST_F(SelfReplace, AFailureAtAnyStepKeepsTheOldProgram) {
    // The target is not rewritten between rounds, so each failure must leave the old program there
    // for the next round to start from.
    for (InstallStep failing : kAllSteps) {
        Status st = replaceWith(target, newProgram, scratch.path(), [&](InstallStep step) -> Status {
            if (step == failing) return Error("disk on fire");
            return {};
        });
        ASSERT_FALSE(st.ok()) << nameOf(failing);
        EXPECT_EQ(st.error().text(), "disk on fire") << nameOf(failing);
        EXPECT_EQ(readFile(target), oldProgram) << nameOf(failing);
        EXPECT_EQ(modeOf(target), 0755) << nameOf(failing);
        EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"}) << nameOf(failing);
    }
}

TEST_F(SelfReplace, ACrashAtAnyStepLeavesAWholeProgram) {
    for (InstallStep crashing : kAllSteps) {
        // Rewritten each round because the previous round ends by installing the new program.
        writeFile(target, oldProgram);
        ::chmod(target.c_str(), 0755);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The process dies at that moment, with no chance to tidy up.
            Status st = replaceWith(target, newProgram, scratch.path(), [&](InstallStep step) -> Status {
                // SIGKILL cannot be caught, so no destructor, handler or cleanup in the
                // replacement runs after this point.
                if (step == crashing) ::kill(::getpid(), SIGKILL);
                return {};
            });
            ::_exit(st.ok() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit would mean the hook never reached that step, so the child must have died
        // by the signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << nameOf(crashing);

        auto content = readFile(target);
        ASSERT_TRUE(content.has_value()) << "target missing after a crash at " << nameOf(crashing);
        // Which of the two is there depends on how far the replacement got; both count as whole.
        EXPECT_TRUE(*content == oldProgram || *content == newProgram) << nameOf(crashing);
        EXPECT_EQ(modeOf(target), 0755) << nameOf(crashing);
        if (crashing == InstallStep::NewPartlyWritten) {
            // The crash really came halfway: the helper file is partial.
            auto partial = readFile(bin / ".torvanetool.new");
            ASSERT_TRUE(partial.has_value());
            // The new program is 3000000 bytes, so a shorter .new proves the kill came mid-copy.
            EXPECT_LT(partial->size(), newProgram.size());
        }

        // The next installation goes through over whatever was left.
        Status st = replaceWith(target, newProgram, scratch.path());
        ASSERT_TRUE(st.ok()) << st.error().text();
        EXPECT_EQ(readFile(target), newProgram);
        // Whatever helper file the crash left is gone once that installation succeeds.
        EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
    }
}

TEST_F(SelfReplace, AReaderAlwaysFindsOneWholeProgram) {
    const std::string a = program('a', 1200000);
    const std::string b = program('b', 1700000);
    writeFile(target, a);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, missing{0}, torn{0};
    // Reads the target in a loop while the main thread replaces it 30 times; `missing` counts
    // reads that found no file, and `torn` counts reads that found neither whole program.
    std::thread reader([&] {
        while (!done) {
            auto content = readFile(target);
            if (!content) {
                ++missing;
            } else if (*content != a && *content != b) {
                ++torn;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 30; ++i) {
        // i = 0 writes b over the starting a, then the two alternate, so the last round (i = 29)
        // leaves a.
        Status st = replaceWith(target, i % 2 ? a : b, scratch.path());
        ASSERT_TRUE(st.ok()) << st.error().text();
    }
    done = true;
    reader.join();
    // A reader that never ran would pass the other two checks trivially.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

// ApplyBinaryUpdate compares the download's SHA-256 hex digest with the expected one; on a
// mismatch the target keeps the old program and no helper file appears.
TEST_F(SelfReplace, TheDigestIsCheckedBeforeAnythingIsWritten) {
    const std::string download = scratch / "download";
    writeFile(download, newProgram);
    const std::string digest = crypto::hexEncode(crypto::sha256(newProgram));
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const std::string other(64, 'a');

    struct Case {
        std::string expected;
        std::string error;  // empty when the update goes through
    } cases[] = {
        {other, "sha256 mismatch: got " + digest + " want " + other},
        {"", "sha256 mismatch: got " + digest + " want "},
        {upper, ""},  // letter case does not matter here
    };
    for (const auto& c : cases) {
        // Rewritten each round, since the accepting case installs the new program.
        writeFile(target, oldProgram);
        Status st = ApplyBinaryUpdate(download, c.expected, ReplaceOptions{.targetPath = target});
        if (c.error.empty()) {
            ASSERT_TRUE(st.ok()) << st.error().text();
            EXPECT_EQ(readFile(target), newProgram);
        } else {
            ASSERT_FALSE(st.ok());
            // The mismatch text gives the actual digest first and the expected one after it; an
            // empty expected digest leaves nothing after "want ".
            EXPECT_EQ(st.error().text(), c.error);
            EXPECT_EQ(readFile(target), oldProgram);
        }
        EXPECT_EQ(listDir(bin.path()), std::vector<std::string>{"torvanetool"});
    }

    Status missing = ApplyBinaryUpdate(scratch / "nothing", digest, ReplaceOptions{.targetPath = target});
    ASSERT_FALSE(missing.ok());
    // A download that cannot be opened fails with "open", its path and the system's error text.
    EXPECT_EQ(missing.error().text(), "open " + (scratch / "nothing") + ": no such file or directory");
}

TEST(RunningExecutable, IsResolvedOnceAndKept) {
    char buffer[4096];
    // readlink adds no terminating NUL, so only the first n bytes of the buffer form the path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    auto first = runningExecutablePath();
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, std::string(buffer, static_cast<std::size_t>(n)));
    EXPECT_EQ(*runningExecutablePath(), *first);
}
