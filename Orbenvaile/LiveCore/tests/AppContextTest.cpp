#include "Orbenvaile/LiveCore/AppContext.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace Orbenvaile {
namespace {

// The name the thread list shows for the calling thread.
std::string threadName() {
    std::string name;
    std::getline(std::ifstream("/proc/thread-self/comm"), name);
    return name;
}

// Every thread the context makes carries its own name, none the process's, and runs its work there.
TEST(AppContext, EveryThreadHasItsOwnName) {
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "app-context-test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    AppContext context;
    std::set<std::string> names;
    for (dispatch::Executor* e : context.threads()) {
        const auto& osName = e->name().osName;
        SCOPED_TRACE(e->name().label);
        EXPECT_LE(osName.size(), 15u);
        EXPECT_NE(osName, "orbenvaile");
        EXPECT_TRUE(names.insert(osName).second) << osName << " is taken twice";
        std::string seen;
        e->runSync([&seen] { seen = threadName(); });
        EXPECT_EQ(seen, osName);
    }
    EXPECT_EQ(names.size(), 10u);
    EXPECT_EQ(context.main.name().label, "main");
}

}  // namespace
}  // namespace Orbenvaile
