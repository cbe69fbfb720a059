// Runs the stand-in services by hand: `standin --port N` (N = 0 picks a free port).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "orbenvaile/standin/standin.hpp"

namespace {

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    using namespace orbenvaile::standin;
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: standin [--port N]\n");
            return 2;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        StandIn standin(options);
        const User user{"standin-user", "person@example.test", "Stand-in Person", true};
        standin.add_provider_token("google.com", "google-token", user);
        standin.add_provider_token("apple.com", "apple-token", user);
        const std::string token = standin.issue_id_token(user);
        std::printf("identity service:  %s  (POST /v1/accounts:signInWithIdp?key=%s)\n", standin.base_url().c_str(),
                    options.api_key.c_str());
        std::printf("token service:     %s  (POST /v1/token?key=%s)\n", standin.base_url().c_str(),
                    options.api_key.c_str());
        std::printf("token keys:        %s\n", standin.key_set_url().c_str());
        std::printf("documents:         %s%s\n", standin.base_url().c_str(), standin.documents_prefix().c_str());
        std::printf("issuer:            %s\n", standin.issuer().c_str());
        std::printf("provider tokens:   google.com/google-token, apple.com/apple-token (uid %s)\n", user.uid.c_str());
        std::printf("minted ID token:   %s\n", token.c_str());
        std::fflush(stdout);
        while (!stop) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
