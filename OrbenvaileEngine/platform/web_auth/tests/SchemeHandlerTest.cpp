#include "OrbenvaileEngine/platform/SchemeHandler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "OrbenvaileEngine/platform/TempFolder.hpp"

namespace OrbenvaileEngine::platform {
namespace {

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SchemeHandler, EntryQuotesTheProgram) {
    const auto entry = schemeHandlerEntry("/opt/my apps/$HOME/o\"rb%env", {"orbenvaile-signin", "com.example.app"});
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Exec=\"/opt/my apps/\\\\$HOME/o\\\\\"rb%%env\" %u\n"), std::string::npos) << *entry;
    EXPECT_NE(entry->find("MimeType=x-scheme-handler/orbenvaile-signin;x-scheme-handler/com.example.app;\n"),
              std::string::npos);
    EXPECT_FALSE(schemeHandlerEntry("/opt/a\nExec=evil", {"x"}));
}

TEST(SchemeHandler, DefaultsKeepEverythingElse) {
    const std::string before =
        "[Added Associations]\nx-scheme-handler/orbenvaile-signin=old.desktop;\n\n"
        "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/orbenvaile-signin=old.desktop;\n";
    const std::string after = withDefaultHandlers(before, "o.desktop", {"orbenvaile-signin", "g.app"});
    EXPECT_EQ(after,
              "[Added Associations]\nx-scheme-handler/orbenvaile-signin=old.desktop;\n\n"
              "[Default Applications]\nx-scheme-handler/orbenvaile-signin=o.desktop;\nx-scheme-handler/g.app=o.desktop;\n"
              "text/html=firefox.desktop\n");
    EXPECT_EQ(withDefaultHandlers(after, "o.desktop", {"orbenvaile-signin", "g.app"}), after);
    EXPECT_EQ(withDefaultHandlers("", "o.desktop", {"s", ""}), "[Default Applications]\nx-scheme-handler/s=o.desktop;\n");
}

TEST(SchemeHandler, RegistersInTheUsersFolders) {
    TempFolder dir("scheme-handler");
    const SchemeHandlerPlaces places{dir.path() / "data", dir.path() / "config"};
    ASSERT_EQ(registerSchemeHandler(places, "orbenvaile-signin.desktop", "/usr/bin/orbenvaile", {"orbenvaile-signin"}),
              std::nullopt);
    EXPECT_NE(read(dir.path() / "data/applications/orbenvaile-signin.desktop").find("Exec=\"/usr/bin/orbenvaile\" %u"),
              std::string::npos);
    EXPECT_EQ(read(dir.path() / "config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/orbenvaile-signin=orbenvaile-signin.desktop;\n");
}

}  // namespace
}  // namespace OrbenvaileEngine::platform
