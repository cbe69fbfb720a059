#include <gtest/gtest.h>

#include <cstdlib>

#include "Orbenvaile/telemetry/LoopbackService.hpp"
#include "Orbenvaile/telemetry/TelemetryStartUp.hpp"

using namespace Orbenvaile::telemetry;

// Without the backend's service root the launch goes on: one line, no facade configuration, no
// crash-report or error-log client, and activations do nothing.
TEST(TelemetryStartUp, WithoutTheBackendSettingsNothingIsShared) {
    OrbenvaileEngine::platform::TempFolder home("telemetry-startup");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    auto main = std::make_shared<dispatch::SerialExecutor>(dispatch::QueueName::fromLabel("test.main"));
    TelemetryStartUpOptions options;
    options.previousRunUnclean = true;
    options.backend.appKey = Orbenvaile::telemetry::testing::kAppKey;
    auto startUp = std::make_shared<TelemetryStartUp>(main, options);
    main->runSync([&] {
        startUp->configure();
        startUp->startSharing();
        startUp->becameActive();
    });
    EXPECT_FALSE(startUp->configured());
    EXPECT_FALSE(startUp->crashReports()->client());
    EXPECT_FALSE(startUp->crashReports()->running());
    EXPECT_FALSE(startUp->errorLogs()->client());
    const auto lines = SystemLog::shared().entries(appSubsystem, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, "WelkorLite");
    EXPECT_EQ(lines[0].message, "WelkorLite not configured: TelemetryServiceRoot missing");
    // The names to hide still come from this machine and user.
    const auto names = startUp->knownNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "This Mac");

    // The facade and the error logs keep asking after the start-up object is gone.
    const auto source = startUp->namesSource();
    startUp.reset();
    EXPECT_EQ(source(), names);
}
