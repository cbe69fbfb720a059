// The application with a scripted person, for the end-to-end tests: the program's own composition
// with the test's backend settings, its account and viewing changes, and the person made once
// the shell exists.
#include <memory>

#include "Orbenvaile/app/App.hpp"
#include "testing/live/E2eRole.hpp"

int main(int argc, char** argv) {
    using OrbenvaileLiveTesting::E2eRole;
    return Orbenvaile::app::run(
        argc, argv,
        {.backend = E2eRole::backend,
         .prepareAccount = E2eRole::prepareAccount,
         .prepareViewing = E2eRole::prepareViewing,
         .afterShell = [](Orbenvaile::app::Composition& c) -> std::shared_ptr<void> {
             return std::make_shared<E2eRole>(c.shell, c.facade, c.wiring, c.context.main, c.context.clock);
         }});
}
