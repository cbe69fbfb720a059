// Any bytes as a control frame payload: nothing crashes, and a message the reader accepts writes
// (it can hold no non-finite number) to a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message_builder.hpp"
#include "orbenvaile/wire/control_message.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace {

// Every kind as the writer writes it: once bare, once with every optional field present.
std::vector<orbenvaile::Bytes> seeds() {
    using namespace orbenvaile;
    std::vector<Bytes> out;
    const Bytes none, ones(1024, 1);
    for (std::size_t kind = 0; kind < wire::kControlKindKeys.size(); ++kind) {
        for (const Bytes* script : {&none, &ones}) {
            fuzzing::Script s(*script);
            const auto value = wire::json::to_value(fuzzing::MessageBuilder(s).of_kind(kind));
            if (!value) continue;
            const std::string text = wire::json::to_text(*value);
            out.emplace_back(text.begin(), text.end());
        }
    }
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    if (size > 65536) return 0;
    const auto message = wire::json::from_slice(ByteView(data, size));
    if (!message) return 0;
    const auto value = wire::json::to_value(*message);
    if (!value) std::abort();
    const std::string text = wire::json::to_text(*value);
    const auto again = wire::json::from_slice(text);
    if (!again || !(*again == *message)) std::abort();
    const auto value_again = wire::json::to_value(*again);
    if (!value_again || wire::json::to_text(*value_again) != text) std::abort();
    return 0;
}
