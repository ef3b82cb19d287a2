// Saved credential sets over a real store.
#include "services/library/config_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

// Each test gets a fresh temporary directory, so the store and service start with no configs.json.
// The members are built in declaration order, dir before store before configs, because store takes
// dir's path and configs takes store.
struct ConfigFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    ConfigService configs{store};

    // This is the path the service writes to, and tests read or overwrite it directly to check the
    // exact bytes on disk.
    std::string file() const { return dir / "configs.json"; }
    // Returns the saved names in the order a load gives them, so one comparison checks both the
    // order and any duplicates.
    std::vector<std::string> names() {
        auto list = configs.LoadConfigs();
        EXPECT_TRUE(list.ok());
        std::vector<std::string> out;
        for (const auto& c : *list) out.push_back(c.name);
        return out;
    }
};

// A missing file and a file holding JSON null both load as an empty list that serializes as "[]",
// not "null".
TEST_F(ConfigFixture, NothingStoredIsAnEmptyListNeverNull) {
    auto list = configs.LoadConfigs();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(json::toJson(*list), "[]");
    writeFile(file(), "null");
    EXPECT_EQ(json::toJson(*configs.LoadConfigs()), "[]");
}

TEST_F(ConfigFixture, TheFirstSaveCreatesTheFileWithOneSet) {
    ASSERT_TRUE(configs.SaveConfig("Team A", {"app", "key", "s3cret"}).ok());
    auto list = configs.LoadConfigs();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    const ConfigItem& item = (*list)[0];
    // Only the length of the generated id is fixed. Its value is taken from the load to build the
    // expected text.
    EXPECT_EQ(item.id.size(), 19u);
    // The file is written pretty-printed with two spaces per level, fields in the order id, name,
    // timestamp, config, and no trailing newline.
    EXPECT_EQ(readFile(file()),
              "[\n"
              "  {\n"
              "    \"id\": \"" +
                  item.id +
                  "\",\n"
                  "    \"name\": \"Team A\",\n"
                  "    \"timestamp\": " +
                  std::to_string(item.timestamp) +
                  ",\n"
                  "    \"config\": {\n"
                  "      \"appID\": \"app\",\n"
                  "      \"apiKey\": \"key\",\n"
                  "      \"apiSecret\": \"s3cret\"\n"
                  "    }\n"
                  "  }\n"
                  "]");
    // The file holds secrets: its owner alone may read it.
    EXPECT_EQ(testsupport::modeOf(file()), 0600);
}

// The duplicate check is byte-exact: "team a" differs in case and "Team A " in a trailing space,
// so both are accepted. The rejected save adds nothing, leaving three names in save order.
TEST_F(ConfigFixture, NamesAreUniqueByExactComparison) {
    ASSERT_TRUE(configs.SaveConfig("Team A", {}).ok());
    EXPECT_EQ(configs.SaveConfig("Team A", {"other", "", ""}).error().text(), "配置名称 'Team A' 已存在");
    ASSERT_TRUE(configs.SaveConfig("team a", {}).ok());
    ASSERT_TRUE(configs.SaveConfig("Team A ", {}).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"Team A", "team a", "Team A "}));
}

// The list is read before any delete, so list[1].id can still be used after "b" is gone. Deleting
// it a second time reports the set as missing.
TEST_F(ConfigFixture, DeleteRemovesTheSetAndKeepsTheOrder) {
    for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(configs.SaveConfig(n, {}).ok());
    auto list = *configs.LoadConfigs();
    ASSERT_TRUE(configs.DeleteConfig(list[1].id).ok());
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(configs.DeleteConfig(list[1].id).error().text(), "配置不存在");
    ASSERT_TRUE(configs.DeleteConfig(list[0].id).ok());
    ASSERT_TRUE(configs.DeleteConfig(list[2].id).ok());
    // Removing every set leaves an empty JSON list in the file, not a missing file or null.
    EXPECT_EQ(readFile(file()), "[]");
}

// A file holding an object instead of a list makes the load fail. Save and delete then fail with
// the same error text and leave the file byte for byte as it was.
TEST_F(ConfigFixture, AnUnreadableFileFailsEveryOperation) {
    writeFile(file(), "{\"not\":\"a list\"}");
    auto load = configs.LoadConfigs();
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(configs.SaveConfig("x", {}).error().text(), load.error().text());
    EXPECT_EQ(configs.DeleteConfig("x").error().text(), load.error().text());
    EXPECT_EQ(readFile(file()), "{\"not\":\"a list\"}");
}

}  // namespace
