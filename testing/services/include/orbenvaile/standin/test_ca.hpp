// A certificate authority made at test time, and server certificates it issues. Nothing here is
// ever written to disk or committed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace orbenvaile::standin {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct ServerCert {
    X509Ptr cert;
    PkeyPtr key;
};

class TestCa {
public:
    explicit TestCa(const std::string& name = "Orbenvaile Test CA");
    // The CA certificate as PEM, for a client to trust.
    std::string cert_pem() const;
    // A server certificate for these DNS names and IP addresses, valid for a day.
    ServerCert issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const;

private:
    PkeyPtr key_;
    X509Ptr cert_;
};

}  // namespace orbenvaile::standin
