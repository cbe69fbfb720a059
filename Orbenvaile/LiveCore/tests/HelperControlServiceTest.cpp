// The host side's view of the control service, over the service's own client on a fake platform.
#include <gtest/gtest.h>

#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/ControlService.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "testing/control/FakeControlPlatform.hpp"

namespace Orbenvaile::live {
namespace {

TEST(HelperControlServiceTest, FollowsTheClientThroughStartAndEnd) {
    testing::control::FakeControlPlatform f;
    auto client = std::make_shared<HelperClient>(f.platform());
    HelperControlService service(client);
    EXPECT_FALSE(service.ready());
    EXPECT_FALSE(service.hasController());
    EXPECT_EQ(service.curtain(), std::nullopt);
    EXPECT_EQ(service.openControl({"5", 0, std::nullopt}), std::string(LiveHost::controlNotStarted));
    EXPECT_EQ(service.setCurtain(false), std::string(LiveHost::controlNotStarted));

    client->start();
    EXPECT_TRUE(service.ready());
    EXPECT_TRUE(service.hasController());
    ASSERT_TRUE(service.curtain());
    EXPECT_FALSE(service.curtain()->isUp);
    EXPECT_EQ(service.openControl({"", 0, std::nullopt}), std::string(HelperController::notASession));
    EXPECT_EQ(service.openControl({"5", 0, std::nullopt}), std::nullopt);
    EXPECT_EQ(client->controller()->sessions().count("5"), 1u);
    service.closeControl("5");
    EXPECT_EQ(client->controller()->sessions().count("5"), 0u);
    EXPECT_EQ(service.setCurtain(false), std::nullopt);
    client->controller()->stop();

    client.reset();  // the service is gone
    EXPECT_FALSE(service.ready());
    EXPECT_FALSE(service.hasController());
    EXPECT_EQ(service.curtain(), std::nullopt);
    service.closeControl("5");
    service.inject(OrbenvaileHelperAPI::HelperInputEvent::text("x"), "5");
}

}  // namespace
}  // namespace Orbenvaile::live
