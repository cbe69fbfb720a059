// For the account-side tests: starts a task and keeps its outcome, which may come later (after the
// test answers what the task waits for).
#pragma once

#include <memory>
#include <optional>

#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Async.hpp"

namespace Orbenvaile::testing {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<CoreError> error;
    std::exception_ptr other;  // an error that is not a CoreError
    bool done() const { return value.has_value() || error.has_value() || other; }
};

template <class T>
dispatch::Async<> collect(dispatch::Async<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value = co_await std::move(task);
    } catch (const CoreError& e) {
        out->error = e;
    } catch (...) {
        out->other = std::current_exception();
    }
}

inline dispatch::Async<> collectVoid(dispatch::Async<> task, std::shared_ptr<Outcome<bool>> out) {
    try {
        co_await std::move(task);
        out->value = true;
    } catch (const CoreError& e) {
        out->error = e;
    } catch (...) {
        out->other = std::current_exception();
    }
}

template <class T>
std::shared_ptr<Outcome<T>> start(dispatch::Async<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    dispatch::spawn(collect(std::move(task), out));
    return out;
}

inline std::shared_ptr<Outcome<bool>> start(dispatch::Async<> task) {
    auto out = std::make_shared<Outcome<bool>>();
    dispatch::spawn(collectVoid(std::move(task), out));
    return out;
}

}  // namespace Orbenvaile::testing
