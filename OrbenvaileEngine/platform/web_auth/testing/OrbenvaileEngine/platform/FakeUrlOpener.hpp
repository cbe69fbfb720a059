// For tests: an opener that remembers what it was asked to open and answers when the test says.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"

namespace OrbenvaileEngine::platform {

class FakeUrlOpener final : public UrlOpener {
public:
    struct Request {
        std::string url;
        std::function<void(bool)> finished;
    };
    // Answers every request at once with this when set.
    std::optional<bool> answerAtOnce;

    void open(const std::string& url, std::function<void(bool)> finished) override {
        if (answerAtOnce) {
            finished(*answerAtOnce);
            opened.push_back({url, {}});
            return;
        }
        opened.push_back({url, std::move(finished)});
    }
    // Answers the request at `index`.
    void answer(std::size_t index, bool opened_) {
        auto finished = std::move(opened.at(index).finished);
        if (finished) finished(opened_);
    }

    std::vector<Request> opened;
};

}  // namespace OrbenvaileEngine::platform
