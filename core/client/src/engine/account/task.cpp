#include "orbenvaile/client/engine/account/task.hpp"

namespace orbenvaile::client::engine::account {

namespace detail {

std::string fault_text(const std::string& task, std::exception_ptr fault) {
    std::string text = "task " + task + " faulted";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        if (*e.what() != '\0') text += std::string(": ") + e.what();
    } catch (...) {
    }
    return text;
}

}  // namespace detail

model::AccountDecision decision_outcome(rt::TaskResult<model::AccountDecision> ended) {
    if (ended.ok()) return std::move(ended).value();
    return model::AccountDecision{model::AccountDecision::Refused{model::AccountRefusal::Refused}};
}

}  // namespace orbenvaile::client::engine::account
