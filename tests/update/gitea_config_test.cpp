// The release server settings: normalised the same way whether they come
// from the environment or the build, checked in a fixed order, and the
// token never coming from the build.
#include "update/gitea_config.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/scoped_env.hpp"

using namespace torvane;
using testsupport::ScopedEnv;

TEST(GiteaConfig, NormalisesAndReportsTheFirstMissingSetting) {
    // Whitespace is trimmed from every field and trailing slashes from the base, so " / " becomes
    // empty and counts as missing; with all four empty only BaseURL is reported, which shows the
    // order of checks: BaseURL, Owner, Repo, Token.
    struct Case {
        GiteaConfig in;
        const char* error;  // empty when valid
        GiteaConfig out;
    } cases[] = {
        {{" https://git.example.com/// ", " torvane ", " tools\t", " abc \n"},
         "",
         {"https://git.example.com", "torvane", "tools", "abc"}},
        {{"https://git.example.com/a/", "o", "r", "t"}, "", {"https://git.example.com/a", "o", "r", "t"}},
        {{" / ", "o", "r", "t"}, "missing Gitea BaseURL", {}},
        {{"", "", "", ""}, "missing Gitea BaseURL", {}},
        {{"u", " ", "", ""}, "missing Gitea Owner", {}},
        {{"u", "o", "", ""}, "missing Gitea Repo", {}},
        {{"u", "o", "r", " \t"}, "missing Gitea Token", {}},
    };
    for (const auto& c : cases) {
        auto got = normalizeGiteaConfig(c.in);
        // A non-empty error string marks a case that must fail with exactly that text; valid cases
        // compare all four normalised fields.
        if (*c.error) {
            ASSERT_FALSE(got.ok()) << c.error;
            EXPECT_EQ(got.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(got->baseURL, c.out.baseURL);
        EXPECT_EQ(got->owner, c.out.owner);
        EXPECT_EQ(got->repo, c.out.repo);
        EXPECT_EQ(got->token, c.out.token);
    }
}

TEST(GiteaConfig, EnvironmentOverridesTheBuildDefaults) {
    {
        // The base's trailing "//" and the token's surrounding spaces must go, just as when
        // normalizeGiteaConfig is called directly.
        ScopedEnv env({{kReleaseUrlVariable, "http://127.0.0.1:3000//"},
                       {kReleaseOwnerVariable, "team"},
                       {kReleaseRepoVariable, "tool"},
                       {kReleaseTokenVariable, "  secret  "}});
        auto config = LoadGiteaConfig();
        ASSERT_TRUE(config.ok()) << config.error().text();
        EXPECT_EQ(config->baseURL, "http://127.0.0.1:3000");
        EXPECT_EQ(config->owner, "team");
        EXPECT_EQ(config->repo, "tool");
        EXPECT_EQ(config->token, "secret");
    }
    {
        // Unset or empty variables give the build's defaults; the token has
        // none, so the check asks for it.
        ScopedEnv env({{kReleaseUrlVariable, ""},
                       {kReleaseOwnerVariable, std::nullopt},
                       {kReleaseRepoVariable, std::nullopt},
                       {kReleaseTokenVariable, std::nullopt}});
        // Owner and Repo also fall back to the build here, yet the only error is the token's, as
        // it is checked last.
        auto config = LoadGiteaConfig();
        ASSERT_FALSE(config.ok());
        EXPECT_EQ(config.error().text(), "missing Gitea Token");
    }
    {
        ScopedEnv env({{kReleaseUrlVariable, std::nullopt},
                       {kReleaseOwnerVariable, std::nullopt},
                       {kReleaseRepoVariable, std::nullopt},
                       {kReleaseTokenVariable, "t"}});
        auto config = LoadGiteaConfig();
        ASSERT_TRUE(config.ok()) << config.error().text();
        // The build default is passed through the same normalisation before comparing, since it
        // may carry slashes or spaces.
        EXPECT_EQ(config->baseURL, normalizeGiteaConfig({build::kDefaultReleaseUrl, "o", "r", "t"})->baseURL);
        EXPECT_EQ(config->owner, build::kDefaultReleaseOwner);
        // The repository default is checked as a literal, which pins the build setting's value.
        EXPECT_EQ(config->repo, "torvane-tools");
    }
}
