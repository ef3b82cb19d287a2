// Endpoint options over a real store, with the defaults standing in while
// nothing is stored.
#include "services/library/path_service.hpp"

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

struct PathFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    PathService paths{store};

    std::string file() const { return dir / "paths.json"; }
    std::vector<std::string> labels() {
        auto list = paths.LoadOptions();
        EXPECT_TRUE(list.ok());
        std::vector<std::string> out;
        if (list.ok()) {
            for (const auto& o : *list) out.push_back(o.label);
        }
        return out;
    }
};

TEST_F(PathFixture, NothingStoredGivesTheDefaultsWithoutWritingThem) {
    EXPECT_EQ(labels(), (std::vector<std::string>{"Prod", "Gray", "AutoTest"}));
    EXPECT_FALSE(readFile(file()).has_value());
    auto options = paths.LoadOptions();
    ASSERT_TRUE(options.ok());
    for (const auto& option : *options) {
        EXPECT_TRUE(option.url.starts_with("ws://")) << option.url;
        EXPECT_TRUE(option.url.ends_with("/v2.1/nevo/ws")) << option.url;
    }
    writeFile(file(), "null");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Prod", "Gray", "AutoTest"}));
}

TEST_F(PathFixture, AStoredListIsReturnedAsItIsEvenWhenEmpty) {
    ASSERT_TRUE(paths.SaveOptions(std::vector<PathOption>{}).ok());
    EXPECT_EQ(readFile(file()), "[]");
    EXPECT_EQ(labels(), std::vector<std::string>{});

    ASSERT_TRUE(paths.SaveOptions(std::vector<PathOption>{{"", "not a url"}, {"Local", "ws://127.0.0.1:1/x"}}).ok());
    EXPECT_EQ(labels(), (std::vector<std::string>{"", "Local"}));
    EXPECT_EQ(testsupport::modeOf(file()), 0600);

    ASSERT_TRUE(paths.SaveOptions(std::nullopt).ok());
    EXPECT_EQ(readFile(file()), "null");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Prod", "Gray", "AutoTest"}));
}

TEST_F(PathFixture, DefaultsAreANewListEachTime) {
    auto first = paths.GetDefaultOptions();
    first[0].label = "changed";
    EXPECT_EQ(paths.GetDefaultOptions()[0].label, "Prod");
}

TEST_F(PathFixture, AnUnreadableFileFails) {
    writeFile(file(), "[1]");
    auto load = paths.LoadOptions();
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error().text(), "json: cannot unmarshal number 1 into value of type PathOption");
}

}  // namespace
