// The WebSocket service against peers that misbehave, over real loopback
// connections: headers announcing absurd lengths, fragments without end,
// messages just under and just over the limit, a peer that never reads,
// and a page that cannot take events as fast as a peer sends them.
#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "raw_websocket_peer.hpp"
#include "services/websocket/console.hpp"
#include "services/websocket/frames.hpp"
#include "services/websocket/service.hpp"
#include "support/gate.hpp"
#include "websocket_test_server.hpp"

using namespace torvane;
using namespace wstest;

namespace {

constexpr std::uint8_t kText = 0x1;
constexpr std::uint8_t kContinuation = 0x0;

ScopedEnv direct() {
    return ScopedEnv{{"HTTP_PROXY", std::nullopt},
                     {"http_proxy", std::nullopt},
                     {"HTTPS_PROXY", std::nullopt},
                     {"https_proxy", std::nullopt}};
}

WebSocketSettings settingsWith(RecordingConsole& console, std::size_t maxMessage = kDefaultMaxMessageBytes,
                               std::chrono::milliseconds stall = std::chrono::seconds(30)) {
    WebSocketSettings s;
    s.console = console.writer();
    s.dial.maxMessageBytes = maxMessage;
    s.dial.writeStallLimit = stall;
    return s;
}

std::string field(const Event& e, const char* name) {
    auto v = json::parse(e.data);
    if (!v || !v->is_object() || !v->as_object().contains(name)) return {};
    const auto& f = v->at(name);
    return f.is_string() ? std::string(f.as_string().c_str()) : json::encode(f);
}

// Bytes the process has taken from malloc: what a buffer sized after an
// announced length would show at once, touched or not.
std::size_t allocatedBytes() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

TEST(WebSocketLimits, AnnouncedLengthsAreNeitherTrustedNorAllocated) {
    auto env = direct();
    struct Case {
        const char* name;
        std::uint64_t announced;
        bool overLimit;
    } cases[] = {
        {"2^40 bytes", std::uint64_t{1} << 40, true},
        {"2^62 bytes", std::uint64_t{1} << 62, true},
        // Under the limit: the reader waits for the bytes without reserving
        // room for all of them first.
        {"60 MiB, 3 bytes sent", 60u << 20, false},
    };
    for (const auto& c : cases) {
        std::promise<void> headerSent;
        RawPeer peer([&](int fd, RawPeer& self) {
            sendAll(fd, serverFrameHeader(kText, c.announced) + "abc");
            headerSent.set_value();
            holdOpen(fd, self, true);
        });
        RecordingSink sink;
        RecordingConsole console;
        bridge::EventHub hub(sink);
        WebSocketService service(hub, settingsWith(console));
        const std::size_t before = allocatedBytes();
        auto id = service.Connect(peer.url(), "k", "s");
        ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().text();
        headerSent.get_future().wait();
        if (c.overLimit) {
            auto events = sink.waitFor(1);
            ASSERT_EQ(events.size(), 1u) << c.name;
            EXPECT_EQ(events[0].name, "ws:error") << c.name;
            EXPECT_EQ(field(events[0], "error"),
                      "websocket: message over the limit of 67108864 bytes (TORVANE_WS_MAX_MESSAGE)")
                << c.name;
        } else {
            // Give the reader ample time to do whatever it would do with the header.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_TRUE(sink.events().empty()) << c.name;
        }
        EXPECT_LT(allocatedBytes(), before + (16u << 20)) << c.name;
    }
}

TEST(WebSocketLimits, MessagesUpToTheLimitPassAndLongerOnesEndTheConnection) {
    auto env = direct();
    constexpr std::size_t kLimit = 1 << 20;
    // JSON strings of exactly the given size.
    auto jsonOfSize = [](std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; };
    const std::string exact = jsonOfSize(kLimit);
    RawPeer peer([&](int fd, RawPeer& self) {
        sendAll(fd, serverFrame(kText, exact));
        // The same size in three fragments.
        sendAll(fd, serverFrame(kText, exact.substr(0, 1000), false) +
                        serverFrame(kContinuation, exact.substr(1000, 500000), false) +
                        serverFrame(kContinuation, exact.substr(501000)));
        sendAll(fd, serverFrame(kText, jsonOfSize(kLimit + 1)));
        holdOpen(fd, self, true);
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console, kLimit));
    auto id = service.Connect(peer.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();
    auto events = sink.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].name, "ws:message");
        EXPECT_EQ(field(events[i], "type"), "json");
        EXPECT_EQ(field(events[i], "content").size(), kLimit - 2);
    }
    EXPECT_EQ(events[2].name, "ws:error");
    EXPECT_EQ(field(events[2], "error"), "websocket: message over the limit of 1048576 bytes (TORVANE_WS_MAX_MESSAGE)");
    EXPECT_TRUE(console.has("❌ [WebSocket] 读取消息失败 (" + *id +
                            "): websocket: message over the limit of 1048576 bytes (TORVANE_WS_MAX_MESSAGE)"));
    // Exactly one ending, and the connection stays in the table until Disconnect.
    EXPECT_EQ(sink.events().size(), 3u);
    EXPECT_TRUE(service.Disconnect(*id).ok());
}

TEST(WebSocketLimits, FragmentsWithoutEndStopAtTheLimit) {
    auto env = direct();
    constexpr std::size_t kLimit = 4 << 20;
    std::atomic<std::size_t> sent{0};
    RawPeer peer([&](int fd, RawPeer& self) {
        const std::string piece(64 * 1024, 'f');
        if (!sendAll(fd, serverFrame(kText, piece, false))) return;
        // Far more than the limit, unless the client hangs up first.
        while (!self.stopping() && sent < 64 * kLimit && sendAll(fd, serverFrame(kContinuation, piece, false))) {
            sent += piece.size();
        }
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console, kLimit));
    const std::size_t before = allocatedBytes();
    auto id = service.Connect(peer.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();
    auto events = sink.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ws:error");
    EXPECT_EQ(field(events[0], "error"), messageTooBigText(kLimit));
    EXPECT_LT(allocatedBytes(), before + 4 * kLimit);
}

TEST(WebSocketLimits, AWriteToAPeerThatNeverReadsFailsAndReleasesTheWritersBehindIt) {
    auto env = direct();
    // Opens once the first bytes of the large frame are here, without
    // reading them: its write, and the lock around it, are under way.
    testsupport::Gate writing;
    RawPeer peer([&](int fd, RawPeer& self) {
        pollfd p{fd, POLLIN, 0};
        while (!self.stopping() && ::poll(&p, 1, 100) <= 0) {}
        writing.open();
        holdOpen(fd, self, false);
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console, kDefaultMaxMessageBytes, std::chrono::seconds(1)));
    auto id = service.Connect(peer.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();

    // One frame far larger than the socket buffers on both sides, and many
    // small ones queued behind it on the connection's write lock.
    RequestConfig big;
    big.payload = std::map<std::string, PayloadItem>{
        {"text", PayloadItem{"raw", "plain", std::string(48 << 20, 'a'), "utf8", 3}}};
    std::vector<std::future<Status>> sends;
    sends.push_back(std::async(std::launch::async, [&] { return service.SendMessage(*id, big); }));
    // The small ones come once the large one is being written.
    ASSERT_TRUE(writing.wait());
    for (int i = 0; i < 32; ++i) {
        sends.push_back(std::async(std::launch::async, [&] { return service.SendMessage(*id, RequestConfig{}); }));
    }
    const std::string stalled = "websocket: write stalled: the peer has read nothing for 1s";
    for (auto& f : sends) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        Status st = f.get();
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), stalled);
    }
    auto events = sink.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ws:error");
    EXPECT_EQ(field(events[0], "error"), stalled);
    EXPECT_TRUE(console.has("❌ [WebSocket] 发送失败: " + stalled));
}

TEST(WebSocketLimits, TheReaderWaitsWhileThePageCannotTakeMore) {
    auto env = direct();
    // A sink that is full after its first event until the test says so.
    class SlowSink : public bridge::EventSink {
    public:
        void emitEvent(std::string_view name, std::string data) override { recorded.emitEvent(name, std::move(data)); }
        bool readyForMore(std::function<void()> resume) override {
            std::lock_guard lock(mu);
            if (ready) return true;
            held = std::move(resume);
            return false;
        }
        void release() {
            std::function<void()> r;
            {
                std::lock_guard lock(mu);
                ready = true;
                r = std::move(held);
            }
            if (r) r();
        }
        RecordingSink recorded;
        std::mutex mu;
        bool ready = false;
        std::function<void()> held;
    } sink;

    RawPeer peer([](int fd, RawPeer& self) {
        std::string frames;
        for (int i = 0; i < 50; ++i) frames += serverFrame(kText, std::to_string(i));
        sendAll(fd, frames);
        holdOpen(fd, self, true);
    });
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console));
    auto id = service.Connect(peer.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();
    ASSERT_EQ(sink.recorded.waitFor(1).size(), 1u);
    // All fifty frames are there to be read, yet none is while the sink is full.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.recorded.events().size(), 1u);
    sink.release();
    auto events = sink.recorded.waitFor(50);
    ASSERT_EQ(events.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(field(events[i], "content"), std::to_string(i));
}

TEST(WebSocketLimits, TheMessageLimitComesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::size_t limit;
    } cases[] = {
        {std::nullopt, 64u << 20}, {"1048576", 1048576}, {"0", 64u << 20},
        {"-5", 64u << 20},         {"12MB", 64u << 20},  {"", 64u << 20},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"TORVANE_WS_MAX_MESSAGE", c.value}};
        EXPECT_EQ(WebSocketSettings::fromEnvironment().dial.maxMessageBytes, c.limit) << c.value.value_or("(unset)");
    }
}

TEST(WebSocketConsole, PasswordsInUrlsAreMasked) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"ws://user:secret@127.0.0.1:9/a?b=c", "ws://user:****@127.0.0.1:9/a?b=c"},
        {"wss://u:p@w@host/x", "wss://u:****@host/x"},
        {"ws://user@host/", "ws://user@host/"},
        {"ws://host/path?q=a:b@c", "ws://host/path?q=a:b@c"},
        {"ws://host", "ws://host"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskUrlPassword(c.url), c.shown) << c.url;

    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console));
    auto id = service.Connect("ws://user:secret@127.0.0.1:1/v2.1/nevo/ws", "k", "s");
    ASSERT_FALSE(id.ok());
    EXPECT_TRUE(console.has("  ├─ URL: ws://user:****@127.0.0.1:1/v2.1/nevo/ws")) << console.all();
    EXPECT_EQ(console.all().find("secret"), std::string::npos) << console.all();
}

TEST(WebSocketConsole, AFullOutputNeverHoldsUpTheWriterOfALine) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    constexpr int kLines = 200000;
    std::string output;
    std::optional<ConsoleWriter> writer(std::in_place, fds[1], 64 * 1024);
    // Nobody reads the pipe yet: every line must still be taken at once.
    for (int i = 0; i < kLines; ++i) writer->line("line " + std::to_string(i) + " " + std::string(60, '.'));
    std::thread drain([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    });
    // Destroying the writer waits until everything queued is written.
    writer.reset();
    ::close(fds[1]);
    drain.join();
    // Whole lines in their order, with a note for each run left out, and
    // every line accounted for.
    std::size_t written = 0;
    std::size_t omitted = 0;
    long previous = -1;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("line ", 0) == 0) {
            long n = std::stol(line.substr(5));
            EXPECT_GT(n, previous);
            previous = n;
            ++written;
        } else if (line.find("省略了 ") != std::string::npos) {
            omitted += std::stoul(line.substr(line.find("省略了 ") + std::string("省略了 ").size()));
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_GT(omitted, 0u);
    EXPECT_EQ(written + omitted, static_cast<std::size_t>(kLines));
    ::close(fds[0]);
}

TEST(WebSocketLimits, APeerThatClosesButNeverHangsUpStillEndsTheReader) {
    auto env = direct();
    RawPeer peer([](int fd, RawPeer& self) {
        sendAll(fd, serverFrame(0x8, std::string("\x03\xe8", 2) + "bye"));
        // Reads our close reply, and keeps the TCP connection open.
        holdOpen(fd, self, true);
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, settingsWith(console));
    auto id = service.Connect(peer.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();
    auto events = sink.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(field(events[0], "error"), "websocket: close 1000 (normal): bye");
}
