#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <map>
#include <vector>

extern char** environ;

namespace OrbenvaileEngine::platform {

std::optional<std::string> schemeOf(const std::string& url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return std::nullopt;
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return scheme;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> queryItem(std::string_view url, std::string_view name) {
    url = url.substr(0, url.find('#'));
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(question + 1);
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (percentDecode(pair.substr(0, eq)) == name) {
            if (eq == std::string_view::npos) return std::nullopt;
            std::string value = percentDecode(pair.substr(eq + 1));
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// --- xdg-open ---------------------------------------------------------------------------------

struct XdgOpener::Child {
    pid_t pid = 0;
    dispatch::Timer watch;
    std::function<void(bool)> finished;
};

namespace {
constexpr dispatch::Micros kWatchInterval = 50'000;
}

XdgOpener::XdgOpener(dispatch::Executor& main, std::string program)
    : main_(main), program_(std::move(program)) {}

XdgOpener::~XdgOpener() { owner_.invalidate(); }

void XdgOpener::open(const std::string& url, std::function<void(bool)> finished) {
    seq_.check();
    // The address is one argument of its own: nothing in it is read by a shell.
    std::vector<char*> argv{program_.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ);
    const auto alive = owner_.ref();
    if (error != 0) {
        main_.post([alive, finished = std::move(finished)] {
            if (alive) finished(false);
        });
        return;
    }
    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->finished = std::move(finished);
    child->watch = main_.every(kWatchInterval, [alive, child] {
        if (!alive) {
            child->watch.cancel();
            return;
        }
        int status = 0;
        const pid_t done = ::waitpid(child->pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR)) return;
        child->watch.cancel();
        const bool opened = done == child->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        auto finished = std::move(child->finished);
        if (finished) finished(opened);
    });
}

// --- the authenticator -------------------------------------------------------------------------

BrowserWebAuthenticator::~BrowserWebAuthenticator() { owner_.invalidate(); }

std::optional<std::string> BrowserWebAuthenticator::awaitedScheme() const {
    if (!attempt_) return std::nullopt;
    return attempt_->scheme;
}

void BrowserWebAuthenticator::finish(WebAuthResult result) {
    if (!attempt_) return;
    auto done = std::move(attempt_->done);
    attempt_.reset();
    if (done) done(std::move(result));
}

void BrowserWebAuthenticator::start(const std::string& url, const std::string& callbackScheme, Completion done) {
    finish(WebAuthFailure{WebAuthFailure::Kind::cancelled});
    const std::uint64_t id = nextID_++;
    attempt_ = Attempt{id, schemeOf(callbackScheme + ":").value_or(callbackScheme), queryItem(url, "state"),
                       std::move(done)};
    const auto alive = owner_.ref();
    opener_.open(url, [this, alive, id](bool opened) {
        if (!alive || opened) return;
        // Only the attempt that asked is ended: a newer one has its own page.
        if (attempt_ && attempt_->id == id) finish(WebAuthFailure{WebAuthFailure::Kind::couldNotOpen});
    });
}

bool BrowserWebAuthenticator::deliver(const std::string& url) {
    if (!attempt_) return false;
    const auto scheme = schemeOf(url);
    if (!scheme || *scheme != attempt_->scheme) return false;
    // Any page may open an address of our scheme; one that is not the answer to our own page must
    // not end the sign-in the person is still completing.
    if (attempt_->state && queryItem(url, "state") != attempt_->state) {
        log_.write(dispatch::LogLevel::error, "WebAuthenticator",
                   "sign-in callback of another attempt ignored");
        return true;
    }
    finish(url);
    return true;
}

void BrowserWebAuthenticator::cancel() { finish(WebAuthFailure{WebAuthFailure::Kind::cancelled}); }

}  // namespace OrbenvaileEngine::platform
