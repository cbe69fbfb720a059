#include "orbenvaile/wire/json_value.hpp"

#include <cassert>

namespace orbenvaile::wire::json {

void Value::insert(std::string key, Value value) {
    Object* o = as_object();
    assert(o != nullptr);
    o->push_back(Member{std::move(key), std::move(value)});
}

void Value::push_back(Value value) {
    Array* a = as_array();
    assert(a != nullptr);
    a->push_back(std::move(value));
}

}  // namespace orbenvaile::wire::json
