// The browser-mode server over real loopback connections: calls from many
// pages each answered exactly once, a blocked call holding up no other, a
// page that stops reading holding back the event producers without losing
// anything, a stop that waits for the calls still running, and requests
// refused at the door.
#include "shell/browser/browser_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/backlog.hpp"
#include "bridge/method_table.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "support/gate.hpp"

using namespace torvane;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Blocking socket operations give up after a while, so a missing frame
// fails the test instead of hanging it.
void bound(tcp::socket& socket, int seconds = 30) {
    timeval tv{seconds, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A page's bridge connection, as a plain WebSocket client.
class Page {
public:
    Page(unsigned short port, const std::string& token) : ws_(ioc_) {
        tcp::resolver resolver(ioc_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        bound(ws_.next_layer());
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/bridge?token=" + token);
        ws_.text(true);
    }

    void call(const std::string& id, const std::string& method, const std::string& args = "[]") {
        ws_.write(asio::buffer(R"({"id":)" + id + R"(,"method":")" + method + R"(","args":)" + args + "}"));
    }

    // The next frame, parsed; null when none came.
    json::Value next() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return nullptr;
        auto parsed = json::parse(beast::buffers_to_string(buffer.data()));
        return parsed ? *parsed : json::Value(nullptr);
    }

private:
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
};

using testsupport::Gate;

struct Server {
    explicit Server(const bridge::MethodTable& table) : server(table, crypto::randomToken(43)) {
        auto bound = server.start(0);
        EXPECT_TRUE(bound.ok());
        port = bound.ok() ? *bound : 0;
    }
    ~Server() { server.stop(); }
    browser::BrowserServer server;
    unsigned short port = 0;
};

// Sends a raw HTTP request and returns the whole answer's head.
std::string rawRequest(unsigned short port, const std::string& request) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bound(socket);
    asio::write(socket, asio::buffer(request));
    std::string answer;
    char buf[4096];
    beast::error_code ec;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        std::size_t n = socket.read_some(asio::buffer(buf), ec);
        if (ec) break;
        answer.append(buf, n);
    }
    return answer.substr(0, answer.find("\r\n\r\n"));
}

double number(const json::Value& v) { return v.is_double() ? v.get_double() : static_cast<double>(v.as_int64()); }

}  // namespace

TEST(BrowserServer, TenThousandCallsFromEightPagesGetOneReplyEach) {
    bridge::MethodTable table;
    table.add("Echo", [](double n) { return n; });
    Server s(table);
    constexpr int kPages = 8;
    constexpr int kEach = 1250;
    std::vector<std::string> problems(kPages);
    std::vector<std::thread> pages;
    for (int p = 0; p < kPages; ++p) {
        pages.emplace_back([&, p] {
            Page page(s.port, s.server.token());
            // All calls first, as a page with many screens open fires them.
            for (int i = 0; i < kEach; ++i) {
                int id = p * 100000 + i;
                page.call(std::to_string(id), "Echo", "[" + std::to_string(id) + "]");
            }
            std::set<int> seen;
            for (int i = 0; i < kEach; ++i) {
                json::Value reply = page.next();
                if (!reply.is_object() || !reply.as_object().contains("result")) {
                    problems[p] = "reply " + std::to_string(i) + " missing or failed: " + json::encode(reply);
                    return;
                }
                int id = static_cast<int>(number(reply.at("id")));
                if (number(reply.at("result")) != id) problems[p] = "wrong result for " + std::to_string(id);
                if (!seen.insert(id).second) problems[p] = "two replies for " + std::to_string(id);
            }
            if (seen.size() != kEach) problems[p] = "replies for " + std::to_string(seen.size()) + " calls";
            // Nothing more was waiting: the next frame answers the next call.
            page.call("-1", "Echo", "[-1]");
            json::Value last = page.next();
            if (!last.is_object() || number(last.at("id")) != -1) problems[p] = "extra frame: " + json::encode(last);
        });
    }
    for (auto& t : pages) t.join();
    for (int p = 0; p < kPages; ++p) EXPECT_EQ(problems[p], "") << "page " << p;
}

TEST(BrowserServer, ACallBlockedInADialogHoldsUpNoOtherCall) {
    bridge::MethodTable table;
    Gate dialog;
    std::atomic<bool> dialogAnswered{false};
    table.add("ChooseFolder", [&] {
        dialog.wait();
        dialogAnswered = true;
        return std::string("/chosen");
    });
    table.add("Trivial", [](double n) { return n; });
    Server s(table);
    Page page(s.port, s.server.token());
    page.call("0", "ChooseFolder");
    for (int i = 1; i <= 1000; ++i) page.call(std::to_string(i), "Trivial", "[" + std::to_string(i) + "]");
    std::set<int> answered;
    for (int i = 0; i < 1000; ++i) {
        json::Value reply = page.next();
        ASSERT_TRUE(reply.is_object()) << "reply " << i;
        answered.insert(static_cast<int>(number(reply.at("id"))));
    }
    // The thousand trivial calls came back while the dialog was still open.
    EXPECT_EQ(answered.size(), 1000u);
    EXPECT_EQ(answered.count(0), 0u);
    EXPECT_FALSE(dialogAnswered.load());
    dialog.open();
    json::Value reply = page.next();
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(number(reply.at("id")), 0);
    EXPECT_EQ(json::encode(reply.at("result")), R"("/chosen")");
}

TEST(BrowserServer, APageThatStopsReadingHoldsProducersBackAndLosesNothing) {
    bridge::MethodTable table;
    Gate slow;
    table.add("Slow", [&] {
        slow.wait();
        return std::string("late");
    });
    Server s(table);
    Page reading(s.port, s.server.token());
    Page stalled(s.port, s.server.token());
    // A call of the stalled page that will be answered in the middle of the
    // flood, while its queue is full.
    stalled.call("1", "Slow");

    // Events until the stalled page's queue is over its bound, while the
    // other page reads along.
    const std::string payload = "{\"blob\":\"" + std::string(64 * 1024, 'x') + "\"}";
    std::atomic<bool> resumed{false};
    int emitted = 0;
    std::atomic<int> readAlong{0};
    std::thread reader([&] {
        for (;;) {
            json::Value v = reading.next();
            if (!v.is_object()) return;
            if (v.as_object().contains("event")) {
                if (v.at("event") == "test:end") return;
                ++readAlong;
            }
        }
    });
    // Ends the reading page's thread on every way out, a failed assertion
    // included: a thread left joinable would end the whole test program.
    struct EndReading {
        Server& s;
        std::thread& reader;
        void operator()() {
            if (!reader.joinable()) return;
            s.server.emitEvent("test:end", "null");
            reader.join();
        }
        ~EndReading() { (*this)(); }
    } endReading{s, reader};
    bool ready = true;
    // Socket buffers take some megabytes before the queue itself fills.
    for (; emitted < 4000 && ready; ++emitted) {
        s.server.emitEvent("test:blob", payload);
        ready = s.server.readyForMore([&] { resumed = true; });
    }
    ASSERT_FALSE(ready) << "the queue never filled after " << emitted << " events";
    EXPECT_FALSE(resumed.load());

    // The stalled page's reply is queued now, behind megabytes of events.
    slow.open();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    int eventsBeforeReply = 0;
    int eventsAfterReply = 0;
    bool replied = false;
    for (int got = 0; got < emitted + 1; ++got) {
        json::Value v = stalled.next();
        ASSERT_TRUE(v.is_object()) << "frame " << got << " of " << emitted + 1;
        if (v.as_object().contains("event")) {
            ++(replied ? eventsAfterReply : eventsBeforeReply);
        } else {
            EXPECT_EQ(json::encode(v), R"({"id":1,"result":"late"})");
            replied = true;
        }
    }
    EXPECT_TRUE(replied);
    // Everything emitted arrived; the reply overtook what was still queued
    // when it came (the socket buffers had taken the rest).
    EXPECT_EQ(eventsBeforeReply + eventsAfterReply, emitted);
    EXPECT_GT(eventsAfterReply * payload.size(), bridge::kPageQueueBound / 4)
        << eventsBeforeReply << " events before the reply";
    // Drained: the producers were told to go on.
    for (int i = 0; i < 3000 && !resumed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(resumed.load());

    endReading();
    EXPECT_EQ(readAlong.load(), emitted);
}

TEST(BrowserServer, HeldEventsGoOutAtTheFlushOrOnceABatchOfThemWaits) {
    bridge::MethodTable table;
    table.add("Ping", [] { return std::string("pong"); });
    Server s(table);
    Page page(s.port, s.server.token());
    // A call answered means the page is listed and its handshake is done.
    page.call("1", "Ping");
    ASSERT_EQ(json::encode(page.next()), R"({"id":1,"result":"pong"})");

    auto seq = [](const json::Value& v) { return v.is_object() ? number(v.at("data").at("seq")) : -1.0; };
    auto event = [](int i) { return R"({"seq":)" + std::to_string(i) + R"(,"pad":")" + std::string(1024, 'p') + "\"}"; };

    // One held event goes out with the producer's flush.
    s.server.queueEvent("test:seq", event(0));
    s.server.flushEvents();
    EXPECT_EQ(seq(page.next()), 0);

    // A long burst does not wait for its end: a batch's worth goes out
    // without a flush, the rest with it, all in order.
    constexpr int kBurst = 300;
    for (int i = 1; i <= kBurst; ++i) s.server.queueEvent("test:seq", event(i));
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(seq(page.next()), i);
    s.server.flushEvents();
    for (int i = 51; i <= kBurst; ++i) ASSERT_EQ(seq(page.next()), i);
}

TEST(BrowserServer, StoppingEndsEveryPageAndWaitsForTheCallsStillRunning) {
    bridge::MethodTable table;
    Gate slow;
    std::atomic<bool> started{false};
    table.add("Slow", [&] {
        started = true;
        slow.wait();
        return std::string("late");
    });
    table.add("Ping", [] { return std::string("pong"); });
    auto server = std::make_unique<browser::BrowserServer>(table, crypto::randomToken(43));
    auto port = server->start(0);
    ASSERT_TRUE(port.ok());
    Page page(*port, server->token());
    page.call("1", "Ping");
    ASSERT_EQ(json::encode(page.next()), R"({"id":1,"result":"pong"})");
    page.call("2", "Slow");
    while (!started) std::this_thread::yield();

    std::atomic<bool> stopped{false};
    std::thread stopping([&] {
        server->stop();
        stopped = true;
    });
    // The page's connection ends at once; the server itself waits for the
    // call, whose answer still names it.
    EXPECT_TRUE(page.next().is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(stopped.load()) << "the server went while a call of its page was still running";
    slow.open();
    stopping.join();
    EXPECT_TRUE(stopped.load());
    // Nothing of it is left for a late call or event to reach.
    server->emitEvent("test:late", "null");
    server.reset();
}

TEST(BrowserServer, RepeatedHostOrOriginIsABadRequestAndTheCookieNamesThePort) {
    bridge::MethodTable table;
    Server s(table);
    const std::string host = "127.0.0.1:" + std::to_string(s.port);
    const std::string token = s.server.token();
    struct Case {
        const char* name;
        std::string headers;
        const char* status;
    } cases[] = {
        {"one Host", "Host: " + host + "\r\n", "HTTP/1.1 200 OK"},
        {"two Hosts", "Host: " + host + "\r\nHost: evil.example\r\n", "HTTP/1.1 400 Bad Request"},
        {"two equal Hosts", "Host: " + host + "\r\nHost: " + host + "\r\n", "HTTP/1.1 400 Bad Request"},
        {"two Origins", "Host: " + host + "\r\nOrigin: http://" + host + "\r\nOrigin: http://evil.example\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        std::string head = rawRequest(s.port, "GET /?token=" + token + " HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status) << c.name;
        if (std::string(c.status).ends_with("200 OK")) {
            EXPECT_NE(head.find("Set-Cookie: torvane_token_" + std::to_string(s.port) + "=" + token + ";"),
                      std::string::npos)
                << head;
        }
    }
}
