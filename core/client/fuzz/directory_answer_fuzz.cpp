// Answers of the document database: documents, query results and typed values read from any
// bytes without crashing or recursing past the nesting cap.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/client/directory/queries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    using namespace orbenvaile::client;
    if (size > 65536) return 0;
    const auto json = http::parse_json(ByteView(data, size));
    if (!json) return 0;
    (void)rt::value_to_record(*json);
    for (const auto& doc : directory::read_documents(*json)) {
        (void)directory::read_mac(doc.fields);
        (void)directory::read_phone(doc.fields);
        (void)directory::read_team(doc);
    }
    (void)directory::read_query_documents(*json);
    return 0;
}
