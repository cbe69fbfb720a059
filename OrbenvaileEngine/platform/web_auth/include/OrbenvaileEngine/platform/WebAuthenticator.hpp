// Web sign-in: a provider's page opens in the person's browser, and the page comes back to the
// application as an address of a callback scheme, which reaches the running copy as a forwarded
// argument (a later copy started by the desktop's scheme handler hands it over). Used from the main
// executor; a completion is called at most once, on the main executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/SequenceChecker.hpp"
#include "dispatch/WeakOwner.hpp"

namespace OrbenvaileEngine::platform {

struct WebAuthFailure {
    enum class Kind {
        cancelled,     // a newer attempt or cancel() ended it
        couldNotOpen,  // the browser could not be asked to open the page
    };
    Kind kind = Kind::cancelled;
    bool operator==(const WebAuthFailure&) const = default;
};

// The callback address, or why there is none.
using WebAuthResult = std::variant<std::string, WebAuthFailure>;

class WebAuthenticator {
public:
    using Completion = std::function<void(WebAuthResult)>;
    virtual ~WebAuthenticator() = default;

    // Opens `url` and waits for an address of `callbackScheme`. An attempt still waiting ends as
    // cancelled first.
    virtual void start(const std::string& url, const std::string& callbackScheme, Completion done) = 0;
    // An address that came in from outside: it ends the waiting attempt when its scheme is the one
    // awaited (schemes compare without case) and then answers true; otherwise nothing happens. When
    // the page asked with a `state`, an address of the awaited scheme carrying another state (or
    // none) is taken (true) but dropped: the attempt keeps waiting for its own.
    virtual bool deliver(const std::string& url) = 0;
    // Ends the waiting attempt as cancelled.
    virtual void cancel() = 0;
};

// Asks the desktop to open an address; `finished` says, on the main executor, whether it could.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string& url, std::function<void(bool opened)> finished) = 0;
};

// "xdg-open <url>" started directly (no shell); opened means it exited with status 0. Opened from
// the main executor (checked in debug builds), which watches the child: nothing runs on another
// thread.
class XdgOpener final : public UrlOpener {
public:
    explicit XdgOpener(dispatch::Executor& main, std::string program = "xdg-open");
    ~XdgOpener() override;
    void open(const std::string& url, std::function<void(bool opened)> finished) override;

private:
    struct Child;
    dispatch::Executor& main_;
    dispatch::SequenceChecker seq_{main_};
    std::string program_;
    dispatch::WeakOwner owner_;
};

// The authenticator over an opener.
class BrowserWebAuthenticator final : public WebAuthenticator {
public:
    explicit BrowserWebAuthenticator(UrlOpener& opener, dispatch::LogSink& log = dispatch::nullLogSink())
        : opener_(opener), log_(log) {}
    ~BrowserWebAuthenticator() override;
    void start(const std::string& url, const std::string& callbackScheme, Completion done) override;
    bool deliver(const std::string& url) override;
    void cancel() override;

    // The scheme being waited for, lower case.
    std::optional<std::string> awaitedScheme() const;

private:
    struct Attempt {
        std::uint64_t id = 0;
        std::string scheme;
        std::optional<std::string> state;  // the page's own, when it sent one
        Completion done;
    };
    void finish(WebAuthResult result);

    UrlOpener& opener_;
    dispatch::LogSink& log_;
    std::optional<Attempt> attempt_;
    std::uint64_t nextID_ = 1;
    dispatch::WeakOwner owner_;
};

// The scheme of an absolute address, lower case; none when it has none.
std::optional<std::string> schemeOf(const std::string& url);

// The first query item called `name` of an address, percent-decoded; none when missing or empty.
std::optional<std::string> queryItem(std::string_view url, std::string_view name);

}  // namespace OrbenvaileEngine::platform
