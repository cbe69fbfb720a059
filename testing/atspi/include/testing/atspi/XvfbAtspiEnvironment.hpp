// The test program's X server and accessibility bus, made once for all its tests: an Xvfb of its
// own and an in-process session on it. A test skips with `skipWhy` when either could not start.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/atspi/InProcess.hpp"
#include "testing/media/Xvfb.hpp"

namespace testing::atspi {

class XvfbAtspiEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;

    void SetUp() override {
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1024, 768, why);
        if (!xvfb_) {
            skipWhy = "no X server: " + why;
            return;
        }
        session_ = InProcessSession::start(xvfb_->display(), why);
        if (!session_) skipWhy = why;
    }
    void TearDown() override {
        session_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb_;
    std::unique_ptr<InProcessSession> session_;
};

}  // namespace testing::atspi
