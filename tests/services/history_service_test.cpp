// The request history over a real store in a private directory: the two
// files, their exact contents, the merged order and every change.
#include "services/library/history_service.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

// Each test gets a fresh private directory, a store rooted there and a service over that store.
// The members must stay in this order: they are built in declaration order, the store needs the
// directory's path, and the service needs the store.
struct HistoryFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    HistoryService history{store};

    // These are the two files the service keeps. Tests write and read them directly to set up the
    // stored state and to check it.
    std::string localFile() const { return dir / "history_local.json"; }
    std::string publicFile() const { return dir / "history_public.json"; }

    // Entries as "id:scope[*]" in merged order, * marking a star.
    std::vector<std::string> summary(const HistoryList& list) {
        std::vector<std::string> out;
        if (!list) return out;
        // A list with no value, which is how an empty history loads, gives no entries. Example: a
        // starred local entry with id b becomes "b:local*".
        for (const auto& e : *list) out.push_back(e.id + ":" + e.scope + (e.starred ? "*" : ""));
        return out;
    }
    // A load error becomes a non-fatal failure that carries the service's message. The empty
    // result lets the test go on to its other checks.
    std::vector<std::string> loaded() {
        auto list = history.LoadRequests();
        EXPECT_TRUE(list.ok()) << list.error().text();
        return list.ok() ? summary(*list) : std::vector<std::string>{};
    }
};

// A stored entry with only the fields that matter to ordering and files.
std::string entry(const std::string& id, long timestamp, const std::string& extra = "") {
    // The entry has no scope key, so its scope comes from the file it is written to. extra goes
    // after the last field and before the closing brace, so it must start with a comma, as in
    // R"(,"starred":true)".
    return R"({"id":")" + id + R"(","name":"n","timestamp":)" + std::to_string(timestamp) +
           R"(,"config":{"headers":null,"parameters":null,"payload":null},"userConfig":{"appID":"","apiKey":"","apiSecret":""},"path":"")" +
           extra + "}";
}

// Every save replaces the file by a new one, so an unchanged inode means
// nothing was written.
ino_t inodeOf(const std::string& path) {
    // A path that cannot be stat'ed gives 0, so a file that was absent both before and after also
    // compares equal.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

RequestConfig sampleConfig() {
    RequestConfig c;
    c.headers = JsonMap{{"b", json::Value("<x>")}, {"a", json::Value(3.0)}};
    c.payload = std::map<std::string, PayloadItem>{{"text", PayloadItem{"raw", "plain", "hi & bye", "utf8", 3}}};
    return c;
}

// An empty store loads as success with no list, which serialises as null. After one save, the
// local file holds exactly one pretty-printed entry with two-space indents and no trailing
// newline.
TEST_F(HistoryFixture, FirstSaveWritesOneEntryLocallyAndNullPublicly) {
    auto empty = history.LoadRequests();
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());
    EXPECT_EQ(json::toJson(*empty), "null");

    // Bracketing the save by the clock lets the stored timestamp be checked without knowing the
    // exact second it was taken.
    const auto before = nowSeconds();
    // An empty scope argument saves the entry as local, which the expected file spells out as
    // "scope": "local".
    ASSERT_TRUE(history.SaveRequest("first", sampleConfig(), {"app", "key", "secret"}, "ws://h/v2.1/nevo/ws", "").ok());
    const auto after = nowSeconds();

    auto list = history.LoadRequests();
    ASSERT_TRUE(list.ok() && list->has_value());
    ASSERT_EQ((*list)->size(), 1u);
    const HistoryRequest& e = (**list)[0];
    // Only the id's length is fixed. Its value differs on every run, so the expected file splices
    // it in.
    EXPECT_EQ(e.id.size(), 19u);
    EXPECT_GE(e.timestamp, before);
    EXPECT_LE(e.timestamp, after);
    EXPECT_EQ(readFile(localFile()),
              "[\n"
              "  {\n"
              "    \"id\": \"" +
                  e.id +
                  "\",\n"
                  "    \"name\": \"first\",\n"
                  "    \"timestamp\": " +
                  std::to_string(e.timestamp) +
                  ",\n"
                  "    \"config\": {\n"
                  "      \"headers\": {\n"
                  "        \"a\": 3,\n"
                  "        \"b\": \"\\u003cx\\u003e\"\n"
                  "      },\n"
                  "      \"parameters\": null,\n"
                  "      \"payload\": {\n"
                  "        \"text\": {\n"
                  "          \"compress\": \"raw\",\n"
                  "          \"format\": \"plain\",\n"
                  "          \"text\": \"hi \\u0026 bye\",\n"
                  "          \"encoding\": \"utf8\",\n"
                  "          \"status\": 3\n"
                  "        }\n"
                  "      }\n"
                  "    },\n"
                  "    \"userConfig\": {\n"
                  "      \"appID\": \"app\",\n"
                  "      \"apiKey\": \"key\",\n"
                  "      \"apiSecret\": \"secret\"\n"
                  "    },\n"
                  "    \"path\": \"ws://h/v2.1/nevo/ws\",\n"
                  "    \"scope\": \"local\"\n"
                  "  }\n"
                  "]");
    // The first save writes both files, the unused side as null, and leaves both readable and
    // writable only by their owner.
    EXPECT_EQ(readFile(publicFile()), "null");
    EXPECT_EQ(testsupport::modeOf(localFile()), 0600);
    EXPECT_EQ(testsupport::modeOf(publicFile()), 0600);
}

// Entries are ordered by timestamp, newest first. Among equal timestamps, local entries come
// before public ones, and each file keeps its own order. Here 300 and 200 give p2 then l2, and the
// three entries at 100 follow as l1, l3, p1.
TEST_F(HistoryFixture, MergesBothFilesNewestFirstKeepingFileOrderWithinASecond) {
    writeFile(localFile(), "[" + entry("l1", 100) + "," + entry("l2", 200) + "," + entry("l3", 100) + "]");
    writeFile(publicFile(), "[" + entry("p1", 100) + "," + entry("p2", 300) + "]");
    EXPECT_EQ(loaded(), (std::vector<std::string>{"p2:public", "l2:local", "l1:local", "l3:local", "p1:public"}));
}

// An explicit scope such as team is kept even in the local file. Entries without one take local or
// public from the file they were read from.
TEST_F(HistoryFixture, ScopesDecideTheFileAndMissingScopesTakeTheirFilesScope) {
    writeFile(localFile(), "[" + entry("team", 300, R"(,"scope":"team")") + "," + entry("old-local", 100) + "]");
    writeFile(publicFile(), "[" + entry("old-public", 200) + "]");
    EXPECT_EQ(loaded(), (std::vector<std::string>{"team:team", "old-public:public", "old-local:local"}));

    // Any change rewrites both files with every scope spelt out.
    ASSERT_TRUE(history.SetStarred("old-local", false).ok());
    // Unstarring an entry that was never starred still rewrites both files here, which is what
    // makes every scope appear as a key.
    auto local = readFile(localFile()).value();
    auto pub = readFile(publicFile()).value();
    // A scope other than public, such as team, is stored with the local entries; only public
    // entries go to the public file.
    EXPECT_NE(local.find("\"scope\": \"team\""), std::string::npos);
    EXPECT_NE(local.find("\"scope\": \"local\""), std::string::npos);
    EXPECT_EQ(local.find("old-public"), std::string::npos);
    EXPECT_NE(pub.find("\"scope\": \"public\""), std::string::npos);
    EXPECT_EQ(pub.find("team"), std::string::npos);
}

// New entries are appended to the end of their file but listed by timestamp, so they come before
// the older one. If both saves fall in the same second, the merge test's tie rule, local before
// public, still puts newer first.
TEST_F(HistoryFixture, ANewEntryIsStoredLastButListedFirst) {
    writeFile(localFile(), "[" + entry("old", 100) + "]");
    ASSERT_TRUE(history.SaveRequest("new", {}, {}, "", "public").ok());
    ASSERT_TRUE(history.SaveRequest("newer", {}, {}, "", "local").ok());
    auto list = history.LoadRequests();
    ASSERT_TRUE(list.ok() && list->has_value());
    ASSERT_EQ((*list)->size(), 3u);
    EXPECT_EQ((**list)[0].name, "newer");
    EXPECT_EQ((**list)[1].name, "new");
    EXPECT_EQ((**list)[1].scope, "public");
    EXPECT_EQ((**list)[2].id, "old");
    std::vector<HistoryRequest> local;
    // Read straight from disk, the local file shows storage order: the old entry first, then the
    // one saved later.
    ASSERT_TRUE(json::fromJson(*readFile(localFile()), local).ok());
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].id, "old");
    EXPECT_EQ(local[1].name, "newer");
}

// Starring writes "starred": true, while unstarring drops the key altogether instead of writing
// false.
TEST_F(HistoryFixture, StarringSetsAndRemovesTheKey) {
    writeFile(localFile(), "[" + entry("a", 200) + "," + entry("b", 100) + "]");
    auto starred = history.SetStarred("b", true);
    ASSERT_TRUE(starred.ok());
    EXPECT_EQ(summary(*starred), (std::vector<std::string>{"a:local", "b:local*"}));
    EXPECT_NE(readFile(localFile())->find("\"starred\": true"), std::string::npos);

    auto unstarred = history.SetStarred("b", false);
    ASSERT_TRUE(unstarred.ok());
    EXPECT_EQ(summary(*unstarred), (std::vector<std::string>{"a:local", "b:local"}));
    EXPECT_EQ(readFile(localFile())->find("starred"), std::string::npos);
}

TEST_F(HistoryFixture, UnknownIdsChangeNothing) {
    writeFile(localFile(), "[" + entry("a", 200) + "]");
    // The inode is taken before any call, so the end of the test can prove that no call below
    // replaced the local file.
    const auto inode = inodeOf(localFile());
    // Both star and delete fail with the same fixed error text when no entry has the given id.
    EXPECT_EQ(history.SetStarred("nope", true).error().text(), "请求记录不存在");
    EXPECT_EQ(history.DeleteRequest("nope").error().text(), "请求记录不存在");
    // An id is matched exactly.
    EXPECT_EQ(history.DeleteRequest("A").error().text(), "请求记录不存在");
    // Importing an empty id list, or one holding only unknown ids, is not an error. It answers
    // with the current list unchanged and writes nothing.
    for (const auto& ids : {std::vector<std::string>{}, std::vector<std::string>{"x", "y"}}) {
        auto list = history.ImportStarred(ids);
        ASSERT_TRUE(list.ok());
        EXPECT_EQ(summary(*list), std::vector<std::string>{"a:local"});
    }
    EXPECT_EQ(inodeOf(localFile()), inode);
    // Since nothing was written, the public file, which only a write would create, still does not
    // exist.
    EXPECT_FALSE(readFile(publicFile()).has_value());
}

// Unknown ids and a repeated id are skipped, and an entry already starred stays starred. The
// answer follows the merged order rather than the order of the ids given.
TEST_F(HistoryFixture, ImportStarsOnlyWhatIsNotStarredYet) {
    writeFile(localFile(), "[" + entry("a", 300) + "," + entry("b", 200, R"(,"starred":true)") + "]");
    writeFile(publicFile(), "[" + entry("c", 100) + "]");
    auto list = history.ImportStarred({"c", "b", "a", "unknown", "c"});
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(summary(*list), (std::vector<std::string>{"a:local*", "b:local*", "c:public*"}));
    EXPECT_EQ(loaded(), summary(*list));

    // All already starred: nothing to write.
    const auto inode = inodeOf(localFile());
    // Every id given is already starred, so the import answers with success without replacing the
    // local file.
    auto again = history.ImportStarred({"a", "b", "c"});
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(inodeOf(localFile()), inode);
}

// With no entries left, the answer holds no list at all rather than an empty one. Each file holds
// null, including the local file, which did not exist before.
TEST_F(HistoryFixture, DeletingTheLastEntryLeavesNullInBothFiles) {
    writeFile(publicFile(), "[" + entry("only", 100) + "]");
    auto list = history.DeleteRequest("only");
    ASSERT_TRUE(list.ok());
    EXPECT_FALSE(list->has_value());
    EXPECT_EQ(readFile(localFile()), "null");
    EXPECT_EQ(readFile(publicFile()), "null");
}

// Removing the middle entry leaves the other two in their previous merged order.
TEST_F(HistoryFixture, DeleteKeepsTheOrderOfTheOthers) {
    writeFile(localFile(), "[" + entry("a", 300) + "," + entry("b", 200) + "," + entry("c", 100) + "]");
    auto list = history.DeleteRequest("b");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(summary(*list), (std::vector<std::string>{"a:local", "c:local"}));
}

// The test runs twice, with the broken file first the local one and then the public one. Each time
// loading fails, and every change stops with exactly the decoder's message without replacing
// either file.
TEST_F(HistoryFixture, AnUnreadableFileStopsEveryOperationAndNothingIsWritten) {
    for (const std::string& broken : {localFile(), publicFile()}) {
        const std::string other = broken == localFile() ? publicFile() : localFile();
        // The JSON is cut off in the middle of an object, so the file cannot be decoded.
        writeFile(broken, "[{\"id\":");
        writeFile(other, "[" + entry("a", 100) + "]");
        const auto inodes = std::make_pair(inodeOf(broken), inodeOf(other));

        auto load = history.LoadRequests();
        ASSERT_FALSE(load.ok());
        const std::string decoderMessage = load.error().text();
        const std::vector<std::string> errors = {
            history.SaveRequest("n", {}, {}, "", "").error().text(),
            history.DeleteRequest("a").error().text(),
            history.SetStarred("a", true).error().text(),
            history.ImportStarred({"a"}).error().text(),
        };
        // Four copies of the load error: each change fails with the same text that loading gave.
        EXPECT_EQ(errors, std::vector<std::string>(4, decoderMessage));
        EXPECT_EQ(std::make_pair(inodeOf(broken), inodeOf(other)), inodes);
        // Both files are removed, so each round ends with neither file in the directory.
        std::remove(broken.c_str());
        std::remove(other.c_str());
    }
}

}  // namespace

namespace {

// Each page entry carries one record as JSON text. Decoding it back gives the id; text that does
// not decode is a non-fatal failure that shows the text.
std::vector<std::string> pageIds(const HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.entries) {
        HistoryRequest r;
        EXPECT_TRUE(json::fromJson(e.text, r).ok()) << e.text;
        out.push_back(r.id);
    }
    return out;
}

// GetPage takes a scope, an offset, a count and a fourth string. total counts every entry the
// scope selects, not just the ones on the page.
TEST_F(HistoryFixture, PagesAndTheNewChangesAnswerOnlyWhatTheyAskFor) {
    writeFile(localFile(), "[" + entry("a", 500, R"(,"name":"Weather")") + "," + entry("b", 300) + "]");
    writeFile(publicFile(), "[" + entry("c", 400, R"(,"starred":true)") + "]");

    // The merged order here is a (500), c (400), b (300), so offset 1 with room for five gives c
    // and b.
    auto page = history.GetPage("", 1, 5, "");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->total, 3);
    EXPECT_EQ(pageIds(*page), (std::vector<std::string>{"c", "b"}));
    // The starred scope holds only c, the second entry of the merged list. The page serialises as
    // its total followed by the records' own JSON.
    EXPECT_EQ(json::toJson(*history.GetPage("starred", 0, 5, "")),
              R"({"total":1,"entries":[)" + json::toJson(history.LoadRequests()->value()[1]) + "]}");
    // Negative numbers ask for nothing before the first entry.
    EXPECT_EQ(pageIds(*history.GetPage("", -4, 1, "")), std::vector<std::string>{"a"});
    // A negative count gives an empty page, not an error.
    EXPECT_TRUE(history.GetPage("", 0, -1, "")->entries.empty());
    // A scope name other than the empty string or starred is refused, with an error naming it.
    EXPECT_EQ(history.GetPage("mine", 0, 5, "").error().text(), "unknown history scope: mine");

    // The entry as changed, and the list after it.
    auto starred = history.SetEntryStarred("b", true);
    ASSERT_TRUE(starred.ok());
    HistoryRequest changed;
    // SetEntryStarred answers with the changed entry's JSON rather than the whole list.
    ASSERT_TRUE(json::fromJson(starred->text, changed).ok());
    EXPECT_EQ(changed.id, "b");
    EXPECT_TRUE(changed.starred);
    // b joins c, so the starred scope now counts two.
    EXPECT_EQ(history.GetPage("starred", 0, 5, "")->total, 2);

    auto removed = history.DeleteEntry("a");
    ASSERT_TRUE(removed.ok());
    // DeleteEntry answers with the removed entry's JSON, and a's name there is the one given
    // through extra.
    EXPECT_NE(removed->text.find(R"("name":"Weather")"), std::string::npos);
    EXPECT_EQ(loaded(), (std::vector<std::string>{"c:public*", "b:local*"}));
    // Once removed, the id is unknown, and both calls give the same error as any other unknown id.
    EXPECT_EQ(history.DeleteEntry("a").error().text(), "请求记录不存在");
    EXPECT_EQ(history.SetEntryStarred("a", true).error().text(), "请求记录不存在");

    // The whole list as the page receives it is the records' JSON.
    EXPECT_EQ(history.LoadRequestsJson()->text, json::toJson(*history.LoadRequests()));
}

// The service picks up a file replaced by rename, a file written over directly, and a file that
// was deleted, instead of answering from an earlier read.
TEST_F(HistoryFixture, FilesReplacedUnderneathAreReadAgain) {
    writeFile(localFile(), "[" + entry("a", 100) + "]");
    EXPECT_EQ(loaded(), std::vector<std::string>{"a:local"});

    // Another instance replaces a file the way the store does.
    const std::string replacement = "[" + entry("b", 200) + "," + entry("a", 100) + "]";
    // Writing a sibling and renaming it over the original gives the file a new inode.
    writeFile(localFile() + ".new", replacement);
    ASSERT_EQ(std::rename((localFile() + ".new").c_str(), localFile().c_str()), 0);
    EXPECT_EQ(loaded(), (std::vector<std::string>{"b:local", "a:local"}));

    // The user rewrites one in place, and a change builds on what it holds.
    writeFile(publicFile(), "[" + entry("p", 300) + "]");
    // The saved entry is added to what the files now hold, so the public entry p written just
    // above survives the rewrite.
    ASSERT_TRUE(history.SaveRequest("new", {}, {}, "", "local").ok());
    auto list = loaded();
    // There are four entries: the new one plus p, b and a. The first is left out of the comparison
    // because its id is not known in advance.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(list.begin() + 1, list.end()),
              (std::vector<std::string>{"p:public", "b:local", "a:local"}));

    // A file that went away is an empty side again.
    std::remove(publicFile().c_str());
    // A missing public file counts as having no public entries, which leaves new, b and a.
    EXPECT_EQ(loaded().size(), 3u);
}

// The write failure is produced in a forked child, so the file size limit and the ignored signal
// stay out of the test process.
TEST_F(HistoryFixture, AFailedWriteFailsItsChangeAndTheFilesAreReadAgain) {
    writeFile(localFile(), "[" + entry("a", 100) + "]");
    ASSERT_EQ(loaded(), std::vector<std::string>{"a:local"});
    // The write fails part-way in a child (file size limit), which then
    // reports what the service answered and listed afterwards.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its report through the pipe. _exit ends it without running destructors or
    // exit handlers, so nothing the fixture owns is torn down from the child.
    if (pid == 0) {
        ::close(fds[0]);
        // Going over the limit would otherwise raise SIGXFSZ and kill the child. With the signal
        // ignored, the write call fails with an error the service can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // A 4000-character name alone makes the local file larger than the 1024-byte limit.
        auto saved = history.SaveRequest(std::string(4000, 'x'), {}, {}, "", "local");
        auto starred = history.SetEntryStarred("a", true);
        std::string report = (saved.ok() ? "saved" : saved.error().text()) + "|" +
                             (starred.ok() ? "starred" : starred.error().text()) + "|";
        // The list after both changes goes into the report, with each entry followed by a comma.
        for (const auto& s : summary(*history.LoadRequests())) report += s + ",";
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[512];
    // The loop reads until end of file, which comes once the child exits and its write end closes.
    // The parent closed its own copy first; otherwise the read would never end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // The small star fits under the limit once the large entry is gone.
    EXPECT_NE(report.find("file too large|starred|a:local*,"), std::string::npos) << report;
    // The failed write left no half-written temporary file behind in the directory.
    EXPECT_TRUE(testsupport::tempFilesIn(dir.path()).empty());
}

}  // namespace

namespace {

// The service is built with a second argument of 0. Two reader threads page without pause while
// the main thread stars, unstars and deletes. Any page that fails, or that holds an entry which
// does not decode with a name starting with e, counts as bad.
TEST(HistoryCompaction, EntriesNoListShowsAreLetGoWhileReadersStillReadTheirLists) {
    testsupport::TempDir dir;
    Manager store(dir.path());
    // Compacts at every change that retires an entry.
    HistoryService history(store, 0);
    // These are six local entries, e0 to e5, all saved with an empty scope.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(history.SaveRequest("e" + std::to_string(i), {}, {}, "ws://h", "").ok());
    auto first = history.GetPage("", 0, 10, "");
    ASSERT_TRUE(first.ok());
    std::vector<std::string> ids;
    // The ids are kept in listed order, newest first; the changes below pick entries by their
    // position in this list.
    for (const auto& e : first->entries) {
        HistoryRequest r;
        ASSERT_TRUE(json::fromJson(e.text, r).ok());
        ids.push_back(r.id);
    }

    std::atomic<bool> changing{true};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t) {
        // Thread 0 pages over all entries and thread 1 over the starred ones; both pass "e" as the
        // fourth argument.
        readers.emplace_back([&, t] {
            while (changing) {
                auto page = history.GetPage(t % 2 ? "starred" : "", 0, 10, "e");
                if (!page.ok()) {
                    ++bad;
                    continue;
                }
                for (const auto& e : page->entries) {
                    HistoryRequest r;
                    if (!json::fromJson(e.text, r).ok() || r.name.empty() || r.name[0] != 'e') ++bad;
                }
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        // The round loop makes thirty star changes on the first three entries while the readers
        // run.
        for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(history.SetEntryStarred(ids[i], round % 2 == 0).ok());
    }
    // ids[5], the oldest listed entry, is removed while the readers may still be paging over it.
    ASSERT_TRUE(history.DeleteEntry(ids[5]).ok());
    // The readers finish the page they are on and stop. Joining them before reading bad makes
    // every count visible.
    changing = false;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);

    // Odd rounds unstarred the first three again.
    EXPECT_EQ(history.GetPage("starred", 0, 10, "")->total, 0);
    // Six saved, less the one deleted, leaves five.
    EXPECT_EQ(history.GetPage("", 0, 10, "")->total, 5);
    // The files say the same as a service that reads them afresh.
    HistoryService other(store);
    EXPECT_EQ(json::toJson(*other.LoadRequests()), json::toJson(*history.LoadRequests()));
}

}  // namespace
