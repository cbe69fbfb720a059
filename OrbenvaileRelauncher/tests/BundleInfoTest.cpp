#include "OrbenvaileRelauncher/BundleInfo.hpp"

#include <gtest/gtest.h>

namespace OrbenvaileRelauncher {
namespace {

TEST(BundleInfoTest, NamesTheWatchedAppOnlyWithBothKeys) {
    const std::filesystem::path folder = "/opt/orbenvaile/libexec";
    struct Case {
        std::string text;
        std::optional<std::string> watched;
        std::optional<std::filesystem::path> app;
    };
    const Case cases[] = {
        {"OrbenvaileWatchedApp=com.quellmark.orbenvaile\nApp=/opt/orbenvaile/bin/orbenvaile\n",
         "com.quellmark.orbenvaile", "/opt/orbenvaile/bin/orbenvaile"},
        {"App=../bin/orbenvaile\nOrbenvaileWatchedApp=com.quellmark.orbenvaile", "com.quellmark.orbenvaile",
         "/opt/orbenvaile/libexec/../bin/orbenvaile"},
        {"OrbenvaileWatchedApp=a\nOrbenvaileWatchedApp=b\nApp=x=y\n", "b", "/opt/orbenvaile/libexec/x=y"},
        {"", std::nullopt, std::nullopt},
        {"App=/bin/app\n", std::nullopt, std::nullopt},
        {"OrbenvaileWatchedApp=\nApp=/bin/app\n", std::nullopt, std::nullopt},
        {"OrbenvaileWatchedApp\nApp=/bin/app\n", std::nullopt, std::nullopt},
        {"XOrbenvaileWatchedApp=a\nApp=/bin/app\n", std::nullopt, std::nullopt},
        {"OrbenvaileWatchedApp=com.quellmark.orbenvaile\n", std::nullopt, std::nullopt},
        {"OrbenvaileWatchedApp=com.quellmark.orbenvaile\nApp=\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = watchTarget(c.text, folder);
        EXPECT_EQ(target.has_value(), c.watched.has_value()) << c.text;
        if (!target || !c.watched) continue;
        EXPECT_EQ(target->watched, *c.watched) << c.text;
        EXPECT_EQ(target->app, *c.app) << c.text;
    }
}

}  // namespace
}  // namespace OrbenvaileRelauncher
