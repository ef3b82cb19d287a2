// The page and the program name the same methods and events: the page's
// lists (frontend/src/bridge/methods.ts and eventNames.ts) are compared with
// the program's method table and event list, so a name changed on one side
// only fails here, without the end-to-end suite.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "bridge/event_names.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;

namespace {

std::string readSource(const std::string& relPath) {
    std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/" + relPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The double-quoted literals between `opener` and the next `closer`.
std::vector<std::string> literalsAfter(const std::string& text, const std::string& opener, char closer) {
    std::vector<std::string> out;
    auto start = text.find(opener);
    if (start == std::string::npos) return out;
    start += opener.size();
    auto end = text.find(closer, start);
    std::string block = text.substr(start, end - start);
    static const std::regex literal(R"re("([^"\\]*)")re");
    for (std::sregex_iterator it(block.begin(), block.end(), literal), last; it != last; ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

std::string firstLiteralAfter(const std::string& text, const std::string& opener) {
    auto found = literalsAfter(text, opener, ';');
    return found.empty() ? std::string() : found.front();
}

}  // namespace

TEST(PageContract, ThePageKnowsExactlyTheMethodsTheProgramBinds) {
    const std::string source = readSource("frontend/src/bridge/methods.ts");
    const auto pageList = literalsAfter(source, "BOUND_METHOD_NAMES = [", ']');
    ASSERT_FALSE(pageList.empty()) << "no BOUND_METHOD_NAMES in methods.ts";
    // Kept sorted by byte order so that a diff of the list reads well.
    EXPECT_TRUE(std::is_sorted(pageList.begin(), pageList.end()));
    const std::set<std::string> page(pageList.begin(), pageList.end());
    EXPECT_EQ(page.size(), pageList.size()) << "a name is listed twice";

    testsupport::TempDir dir;
    App app(std::make_unique<Manager>(dir.path()));
    bridge::MethodTable table;
    ASSERT_TRUE(app.registerMethods(table).ok());
    const auto bound = table.names();
    EXPECT_EQ(page, std::set<std::string>(bound.begin(), bound.end()));
}

TEST(PageContract, ThePageListensForExactlyTheEventsTheProgramEmits) {
    const std::string source = readSource("frontend/src/bridge/eventNames.ts");
    const auto named = literalsAfter(source, "EVENTS = {", '}');
    const auto agentTypes = literalsAfter(source, "AGENT_EVENT_TYPES = [", ']');
    const std::string prefix = firstLiteralAfter(source, "AGENT_EVENT_PREFIX =");
    ASSERT_FALSE(named.empty());
    ASSERT_FALSE(agentTypes.empty());

    std::set<std::string> page(named.begin(), named.end());
    for (const auto& type : agentTypes) page.insert(prefix + type);

    std::set<std::string> program;
    for (auto name : events::kNamedEvents) program.insert(std::string(name));
    for (auto type : events::kAgentEventTypes) program.insert(events::agentEvent(type));

    EXPECT_EQ(page, program);
}
