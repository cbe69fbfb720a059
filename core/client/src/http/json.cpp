#include "orbenvaile/client/http/json.hpp"

namespace orbenvaile::client::http {
namespace {

// nlohmann's tree builder with a cap on nesting; parse errors end the parse without throwing.
class CappedDom {
public:
    explicit CappedDom(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool b) { return dom_.boolean(b); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& s) { return dom_.string(s); }
    bool binary(Json::binary_t& b) { return dom_.binary(b); }
    bool start_object(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_object(n); }
    bool key(Json::string_t& k) { return dom_.key(k); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    Json root;
    CappedDom sax(root);
    if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false))
        return std::nullopt;
    return root;
}

std::optional<Json> parse_json(ByteView bytes) { return parse_json(as_text(bytes)); }

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace orbenvaile::client::http
