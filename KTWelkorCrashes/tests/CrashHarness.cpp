#include "CrashHarness.hpp"

namespace crashtest {

standin::TestCa& CrashWorld::caFor() {
    static auto* ca = new standin::TestCa();
    return *ca;
}

std::string CrashWorld::trustedPem() { return caFor().cert_pem(); }

}  // namespace crashtest
