/*
 * Checks the pure decisions behind the shells, each as a table of cases run through one function
 * with the case named on failure. It covers which requests the browser server admits by Host,
 * Origin, query token or per-port cookie. It also covers how a page's call frame is parsed even
 * when broken, how reply and event frames are written, where the bridge script goes in a page's
 * head, and which navigations load, are refused or open in the system browser.
 */
#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include "shell/browser/access_policy.hpp"
#include "shell/navigation_policy.hpp"

using namespace torvane;

TEST(AccessPolicy, DecidesByHostOriginAndToken) {
    const std::string token = "T0k3n_T0k3n_T0k3n_T0k3n_T0k3n_T0k3n";
    // The unrelated a=b pair puts the token cookie second, so decideAccess must find it among
    // other cookies rather than at the start of the header.
    const std::string cookie = "a=b; torvane_token_5000=" + token;
    // The cookie another instance on another port set.
    const std::string otherPortCookie = "torvane_token_5001=" + token;
    // The fields after setCookie have defaults, so most rows give eight values. Only rows testing
    // repeated headers set the counts and expect badRequest. In these rows setCookie is true only
    // for a query token on a request that is not an upgrade.
    struct Case {
        const char* name;
        std::string host, target, cookie, origin;
        bool hasOrigin, upgrade, allowed, setCookie;
        std::size_t hostHeaders = 1, originHeaders = 0;
        bool badRequest = false;
    } cases[] = {
        {"query token", "127.0.0.1:5000", "/?token=" + token, "", "", false, false, true, true},
        {"localhost host", "localhost:5000", "/?token=" + token, "", "", false, false, true, true},
        {"cookie token", "127.0.0.1:5000", "/assets/a.js", cookie, "", false, false, true, false},
        {"no token", "127.0.0.1:5000", "/", "", "", false, false, false, false},
        {"wrong token", "127.0.0.1:5000", "/?token=" + token + "x", "", "", false, false, false, false},
        {"token prefix", "127.0.0.1:5000", "/?token=" + token.substr(0, 10), "", "", false, false, false, false},
        {"foreign host", "evil.example:5000", "/?token=" + token, "", "", false, false, false, false},
        {"other port", "127.0.0.1:5001", "/?token=" + token, "", "", false, false, false, false},
        {"host without port", "127.0.0.1", "/?token=" + token, "", "", false, false, false, false},
        {"bridge own origin", "127.0.0.1:5000", "/bridge", cookie, "http://127.0.0.1:5000", true, true, true, false},
        {"bridge no origin", "127.0.0.1:5000", "/bridge?token=" + token, "", "", false, true, true, false},
        {"bridge foreign origin", "127.0.0.1:5000", "/bridge", cookie, "http://evil.example", true, true, false, false},
        {"bridge null origin", "127.0.0.1:5000", "/bridge", cookie, "null", true, true, false, false},
        {"old cookie name", "127.0.0.1:5000", "/", "torvane_token=" + token, "", false, false, false, false},
        {"other port's cookie", "127.0.0.1:5000", "/", otherPortCookie, "", false, false, false, false},
        {"two Host headers", "127.0.0.1:5000", "/?token=" + token, "", "", false, false, false, false, 2, 0, true},
        {"two Origin headers", "127.0.0.1:5000", "/bridge", cookie, "http://127.0.0.1:5000", true, true, false, false,
         1, 2, true},
    };
    for (const auto& c : cases) {
        // RequestFacts takes the first six fields in declaration order; the header counts are set
        // afterwards as separate members.
        browser::RequestFacts f{c.host, c.target, c.cookie, c.origin, c.hasOrigin, c.upgrade};
        f.hostHeaders = c.hostHeaders;
        f.originHeaders = c.originHeaders;
        // 5000 is the port the server is taken to listen on, so a Host naming 5001 or no port at
        // all is refused even with the right token.
        auto d = browser::decideAccess(f, 5000, token);
        EXPECT_EQ(d.allowed, c.allowed) << c.name;
        EXPECT_EQ(d.setCookie, c.setCookie) << c.name;
        EXPECT_EQ(d.badRequest, c.badRequest) << c.name;
    }
    // The port in the cookie name keeps instances on different ports apart, which is why the
    // "other port's cookie" and the unnumbered old name both fail.
    EXPECT_EQ(browser::tokenCookieName(5000), "torvane_token_5000");
}

TEST(PageBridge, CallsAndFrames) {
    json::Value id;
    // parseCall writes the call's id into `id` even when it fails, so an error reply can still
    // name the call.
    auto call = pagebridge::parseCall(R"({"id": 7, "method": "Greet", "args": ["World"]})", id);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->method, "Greet");
    EXPECT_EQ(call->args.size(), 1u);

    struct Bad {
        const char* text;
        const char* idJson;
        const char* error;
    } bad[] = {
        {"nope", "null", "invalid bridge message: "},
        {"[1]", "null", "invalid bridge message: not an object"},
        {R"({"id":"a","method":3})", R"("a")", "invalid bridge message: method must be a string"},
        {R"({"id":2,"method":"X","args":{}})", "2", "invalid bridge message: args must be an array"},
    };
    for (const auto& b : bad) {
        auto r = pagebridge::parseCall(b.text, id);
        ASSERT_FALSE(r.ok()) << b.text;
        // Only the prefix is compared, via rfind at position 0, because the text after it varies
        // with the parse error.
        EXPECT_EQ(r.error().text().rfind(b.error, 0), 0u) << r.error().text();
        // The id is read even when method or args are wrong; a frame that is not an object yields
        // null.
        EXPECT_EQ(json::encode(id), b.idJson);
    }

    // A frame that does not parse still names its call when the id can be
    // read, so the page's promise settles.
    struct Broken {
        const char* text;
        const char* idJson;
    } broken[] = {
        {R"({"id":5,"method":"Greet","args":[1,]})", "5"},
        {R"({"id":"a\"}b","method":"Gr)", R"("a\"}b")"},
        {R"({"method":"X","args":[{"id":1}],"id":9)", "9"},
        {R"({"args":[{"id":1}],"method":)", "null"},
        {R"({"i\u0064":7,"method":)", "7"},
        {R"({"id":7,"id":8,"method")", "8"},
        {R"({"id":12x,"method":"X"})", "null"},
        {R"({"id":{"n":[1,"]"]},"x":)", R"({"n":[1,"]"]})"},
        {R"(["id",3)", "null"},
    };
    // The broken cases fix how the id is recovered. An id nested inside args is ignored. An
    // escaped key spelling id still counts. A repeated id takes the later value, as 7 then 8 gives
    // 8. A malformed id such as 12x gives null. An object id comes back whole, brackets inside its
    // strings included.
    for (const auto& b : broken) {
        auto r = pagebridge::parseCall(b.text, id);
        ASSERT_FALSE(r.ok()) << b.text;
        EXPECT_EQ(r.error().text().rfind("invalid bridge message: ", 0), 0u) << r.error().text();
        EXPECT_EQ(json::encode(id), b.idJson) << b.text;
    }
    // A lone surrogate, as JSON.stringify writes for a broken character, is
    // no reason to fail: it reads as U+FFFD.
    auto pasted = pagebridge::parseCall(R"({"id":3,"method":"Greet","args":["a\ud800b"]})", id);
    ASSERT_TRUE(pasted.ok()) << pasted.error().text();
    // EF BF BD is U+FFFD in UTF-8. The literal is split so that the b after it is not read as part
    // of the hex escape.
    EXPECT_EQ(json::encode(pasted->args),
              "[\"a\xEF\xBF\xBD"
              "b\"]");

    // The success payload is already JSON and is embedded as is, not quoted as a string.
    EXPECT_EQ(pagebridge::replyFrame(json::Value(7), bridge::CallResult::success(R"({"a":1})")),
              R"({"id":7,"result":{"a":1}})");
    // A null id stays null in the frame, and the error text passes through as raw UTF-8 without
    // escaping.
    EXPECT_EQ(pagebridge::replyFrame(nullptr, bridge::CallResult::failure("连接不存在")),
              R"({"id":null,"error":"连接不存在"})");
    // Details travel beside the text, from a method's error as it was
    // wrapped on the way up.
    bridge::MethodTable table;
    table.add("Connect", []() -> Result<std::string> {
        return Error("连接失败",
                     Error("websocket: bad handshake (HTTP 401 Unauthorized)").withDetails(R"({"httpStatus":401})"));
    });
    // The outer and inner error texts are joined with ": ", and the inner error's details come up
    // beside them as a JSON object.
    const std::string refused =
        "{\"id\":8,\"error\":\"连接失败: websocket: bad handshake (HTTP 401 Unauthorized)\","
        "\"details\":{\"httpStatus\":401}}";
    EXPECT_EQ(pagebridge::replyFrame(json::Value(8), table.call("Connect", {})), refused);
    // The event data is embedded as raw JSON; the < inside it is left as is.
    EXPECT_EQ(pagebridge::eventFrame("ws:error", R"({"x":"<"})"), R"({"event":"ws:error","data":{"x":"<"}})");
}

TEST(PageBridge, ScriptGoesFirstInTheHead) {
    // The bridge script is inserted right after the opening head tag, ahead of the page's own
    // module, and the head's attributes are kept.
    EXPECT_EQ(
        pagebridge::injectScript("<html><head lang=\"en\"><script type=module src=/a.js></script></head>", "/b.js"),
        "<html><head lang=\"en\"><script src=\"/b.js\"></script><script type=module src=/a.js></script></head>");
    auto script = pagebridge::runtimeScript("browser", {"A", "B"});
    EXPECT_NE(script.find(R"(const SHELL = "browser";)"), std::string::npos);
    EXPECT_NE(script.find(R"(const METHODS = ["A","B"];)"), std::string::npos);
}

TEST(NavigationPolicy, OnlyTheAppLoadsAndClickedWebLinksOpenOutside) {
    using shell::Navigation;
    struct Case {
        const char* uri;
        bool gesture;
        Navigation expected;
    } cases[] = {
        {"app://localhost/", false, Navigation::Load},
        {"app://localhost/assets/index.js", false, Navigation::Load},
        {"app://localhost", false, Navigation::Load},
        {"APP://LOCALHOST/#x", false, Navigation::Load},
        {"app://localhost.evil/", false, Navigation::Refuse},
        {"app://localhost@evil/", false, Navigation::Refuse},
        {"https://example.com/docs", true, Navigation::OpenInSystemBrowser},
        {"http://127.0.0.1:9/", true, Navigation::OpenInSystemBrowser},
        {"https://example.com/docs", false, Navigation::Refuse},
        {"file:///etc/passwd", true, Navigation::Refuse},
        {"javascript:alert(1)", true, Navigation::Refuse},
        {"about:blank", false, Navigation::Refuse},
    };
    // Only the app scheme with host exactly localhost loads, in any letter case. Web links open
    // outside only with a user gesture, while file, javascript and about URIs are always refused.
    for (const auto& c : cases) {
        EXPECT_EQ(shell::decideNavigation(c.uri, c.gesture), c.expected) << c.uri;
    }
    EXPECT_TRUE(shell::isAppBlobUri("blob:app://localhost/5f0c-11"));
    EXPECT_FALSE(shell::isAppBlobUri("blob:app://localhost.evil/5f0c"));
    EXPECT_FALSE(shell::isAppBlobUri("blob:https://example.com/5f0c"));
    EXPECT_FALSE(shell::isAppBlobUri("app://localhost/"));
}
