// The HTTP client against real servers on the loopback address: what goes
// out on the wire, what comes back, and where a failed exchange failed.
#include "services/net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_test_server.hpp"

namespace {

using httptest::Reply;
using torvane::HttpClient;
using torvane::HttpFailure;
using torvane::HttpRequest;

// The path keeps a * and a query string, and the password holds @ and :, so the server's record
// shows whether the target and the credentials were sent unchanged.
TEST(HttpClient, SendsTheRequestAsWrittenAndReadsTheWholeAnswer) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) {
        return Reply{.status = 201, .body = std::string(100000, 'x') + "end", .headers = {{"X-Answer", "yes"}}};
    });
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/ovix-api*/_search?q=1";
    request.headers = {{"Content-Type", "application/json"}};
    request.basicAuth = torvane::HttpBasicAuth{"elastic", "p@ss:word"};
    request.body = R"({"size":1})";
    request.timeout = std::chrono::seconds(10);

    auto outcome = HttpClient().send(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error.text();
    EXPECT_EQ(outcome.response.status, 201);
    EXPECT_EQ(outcome.response.body.size(), 100003u);
    // Header names are looked up regardless of case, since the server sent X-Answer.
    EXPECT_EQ(outcome.response.header("x-answer"), "yes");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/ovix-api*/_search?q=1");
    // The test server stores header names in lowercase, hence the lowercase keys.
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    // The expected value is Basic followed by the base64 of user, colon and password.
    EXPECT_EQ(seen[0].headers["authorization"], httptest::basicAuthorization("elastic", "p@ss:word"));
    EXPECT_EQ(seen[0].body, R"({"size":1})");
    // No Expect header is sent, and the test server, which never answers 100 Continue, receives
    // the body together with the request.
    EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

// A 404 with a body counts as a successful exchange; only the status tells it apart.
TEST(HttpClient, AnErrorStatusIsStillAnAnswer) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) { return Reply{.status = 404, .body = "nope"}; });
    auto outcome = HttpClient().send({.method = "GET", .url = server.baseUrl() + "/missing"});
    ASSERT_TRUE(outcome.ok()) << outcome.error.text();
    EXPECT_EQ(outcome.response.status, 404);
    EXPECT_EQ(outcome.response.body, "nope");
}

// None of these URLs is usable: empty, no scheme, an ftp scheme, a space in the path, and an
// unclosed IPv6 bracket. Each fails as an invalid request whose message starts with parse and the
// quoted URL. The live server on that port shows that no connection was made.
TEST(HttpClient, RequestsThatCannotBeMadeFailBeforeAnyConnection) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) { return Reply{}; });
    const std::string port = std::to_string(server.port());
    for (const std::string& url :
         {std::string(""), std::string("127.0.0.1:") + port + "/x", "ftp://127.0.0.1:" + port + "/x",
          "http://127.0.0.1:" + port + "/a b", std::string("http://[::1/x")}) {
        auto outcome = HttpClient().send({.method = "GET", .url = url});
        EXPECT_EQ(outcome.failure, HttpFailure::InvalidRequest) << url;
        EXPECT_TRUE(outcome.error.text().starts_with("parse \"" + url + "\": ")) << outcome.error.text();
    }
    EXPECT_TRUE(server.requests().empty());
}

// The port is bound without listening, so the connection is refused. This is a send failure, and
// its message starts with the method and the quoted URL.
TEST(HttpClient, ARefusedConnectionIsASendFailure) {
    const std::string url = "http://127.0.0.1:" + std::to_string(httptest::refusedPort()) + "/x";
    auto outcome = HttpClient().send({.method = "POST", .url = url, .body = "{}"});
    EXPECT_EQ(outcome.failure, HttpFailure::Send);
    EXPECT_TRUE(outcome.error.text().starts_with("POST \"" + url + "\": ")) << outcome.error.text();
}

// With Stall, the server reads but never answers, which gives a send failure. With
// HeadersThenStall, it sends a head promising a 10-byte body that never comes, so the time limit
// hits while reading. Either way, the message says the exchange timed out.
TEST(HttpClient, TheTimeLimitEndsAStalledExchangeAndTellsWhereItStood) {
    struct Case {
        Reply::Kind kind;
        HttpFailure failure;
    };
    for (const auto& c : std::vector<Case>{{Reply::Kind::Stall, HttpFailure::Send},
                                           {Reply::Kind::HeadersThenStall, HttpFailure::Read}}) {
        httptest::Server server([&](const httptest::ReceivedRequest&, int) {
            return Reply{.kind = c.kind, .status = 200, .body = "never sent"};
        });
        HttpRequest request{.method = "GET", .url = server.baseUrl() + "/slow"};
        request.timeout = std::chrono::milliseconds(300);
        auto outcome = HttpClient().send(request);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_NE(outcome.error.text().find("timed out"), std::string::npos) << outcome.error.text();
    }
}

// With a chunk callback, the body goes to the callback and is not kept in the response. A callback
// that returns false ends the exchange as a read failure.
TEST(HttpClient, StreamsTheBodyToACallerThatAsksForIt) {
    httptest::Server server(
        [](const httptest::ReceivedRequest&, int) { return Reply{.body = std::string(300000, 'z')}; });
    std::size_t received = 0;
    HttpRequest request{.method = "GET", .url = server.baseUrl() + "/file"};
    request.onBodyChunk = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    auto outcome = HttpClient().send(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error.text();
    EXPECT_EQ(received, 300000u);
    EXPECT_TRUE(outcome.response.body.empty());

    request.onBodyChunk = [](std::string_view) { return false; };
    EXPECT_EQ(HttpClient().send(request).failure, HttpFailure::Read);
}

// The redirect points at another server on another port of the same address, and the credentials
// go only to the origin. With redirects off, the 302 itself is the answer, and the target sees no
// second request.
TEST(HttpClient, FollowsRedirectsWithoutCarryingTheCredentialsToAnotherServer) {
    httptest::Server target([](const httptest::ReceivedRequest&, int) { return Reply{.body = "moved here"}; });
    httptest::Server origin([&](const httptest::ReceivedRequest&, int) {
        return Reply{.status = 302, .headers = {{"Location", target.baseUrl() + "/new"}}};
    });
    HttpRequest request{.method = "GET", .url = origin.baseUrl() + "/old"};
    request.basicAuth = torvane::HttpBasicAuth{"user", "secret"};
    auto outcome = HttpClient().send(request);
    ASSERT_TRUE(outcome.ok()) << outcome.error.text();
    EXPECT_EQ(outcome.response.body, "moved here");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].headers.count("authorization"), 0u);
    EXPECT_EQ(origin.requests()[0].headers["authorization"], httptest::basicAuthorization("user", "secret"));

    request.followRedirects = false;
    auto unfollowed = HttpClient().send(request);
    ASSERT_TRUE(unfollowed.ok());
    EXPECT_EQ(unfollowed.response.status, 302);
    EXPECT_EQ(target.requests().size(), 1u);
}

}  // namespace
