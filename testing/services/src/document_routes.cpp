// The document database's REST interface as far as the directory uses it: documents, lists with
// page sizes, runQuery with ARRAY_CONTAINS and EQUAL, and atomic commits. Update times always
// increase, even within one clock tick.
#include <httplib.h>

#include <algorithm>

#include "orbenvaile/standin/standin.hpp"
#include "standin_internal.hpp"

namespace orbenvaile::standin {

using nlohmann::json;

namespace {

std::vector<std::string> split_path(std::string_view raw) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('/', start);
        if (end == std::string_view::npos) end = raw.size();
        out.push_back(percent_decode(raw.substr(start, end - start), false));
        start = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

// "people.`a.b`.x" -> people, a.b, x
std::vector<std::string> field_path(std::string_view path) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (quoted) {
            if (c == '\\' && i + 1 < path.size()) {
                current.push_back(path[++i]);
            } else if (c == '`') {
                quoted = false;
            } else {
                current.push_back(c);
            }
        } else if (c == '`') {
            quoted = true;
        } else if (c == '.') {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    out.push_back(std::move(current));
    return out;
}

const json* get_at(const json& fields, const std::vector<std::string>& path) {
    const json* level = &fields;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!level->is_object()) return nullptr;
        const auto it = level->find(path[i]);
        if (it == level->end()) return nullptr;
        if (i + 1 == path.size()) return &*it;
        const auto map = it->find("mapValue");
        if (map == it->end() || !map->is_object()) return nullptr;
        const auto inner = map->find("fields");
        if (inner == map->end()) return nullptr;
        level = &*inner;
    }
    return nullptr;
}

void set_at(json& fields, const std::vector<std::string>& path, const json* value) {
    json* level = &fields;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        json& entry = (*level)[path[i]];
        if (!entry.is_object() || !entry.contains("mapValue")) entry = json{{"mapValue", json{{"fields", json::object()}}}};
        json& map = entry["mapValue"];
        if (!map.contains("fields") || !map["fields"].is_object()) map["fields"] = json::object();
        level = &map["fields"];
    }
    if (value) {
        (*level)[path.back()] = *value;
    } else {
        level->erase(path.back());
    }
}

bool precondition_holds(const json& current, bool exists, const std::string& update_time) {
    if (!current.is_object()) return true;
    if (current.contains("exists") && current["exists"].is_boolean() && current["exists"].get<bool>() != exists)
        return false;
    if (current.contains("updateTime") && (!exists || !current["updateTime"].is_string() ||
                                           current["updateTime"].get<std::string>() != update_time))
        return false;
    return true;
}

json failed_precondition(const std::string& why) {
    return error_json(400, "FAILED_PRECONDITION: " + why, "FAILED_PRECONDITION");
}

}  // namespace

std::string StandIn::next_update_time() {
    // Called with mutex_ held.
    const std::int64_t now_us = (clock_ ? clock_() : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count()) *
                                1000;
    last_update_us_ = std::max(now_us, last_update_us_ + 1);
    return rfc3339_us(last_update_us_);
}

std::string StandIn::document_name(const std::string& path) const {
    return "projects/" + options_.project_id + "/databases/(default)/documents/" + path;
}

json StandIn::document_json(const std::string& path, const Document& doc) const {
    json out{{"name", document_name(path)}, {"createTime", doc.create_time}, {"updateTime", doc.update_time}};
    if (!doc.fields.empty()) out["fields"] = doc.fields;
    return out;
}

void StandIn::put_document(const std::string& path, const json& fields) {
    std::lock_guard lock(mutex_);
    Document& doc = documents_[path];
    doc.update_time = next_update_time();
    if (doc.create_time.empty()) doc.create_time = doc.update_time;
    doc.fields = fields.is_object() ? fields : json::object();
}

std::optional<json> StandIn::document(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = documents_.find(path);
    if (it == documents_.end()) return std::nullopt;
    return document_json(path, it->second);
}

std::size_t StandIn::document_count() const {
    std::lock_guard lock(mutex_);
    return documents_.size();
}

void StandIn::handle_documents(const httplib::Request& req, const std::string& rest, httplib::Response& res) {
    {
        const std::string auth = req.get_header_value("Authorization");
        std::lock_guard lock(mutex_);
        const bool known = auth.rfind("Bearer ", 0) == 0 && bearers_.count(auth.substr(7)) != 0;
        if (!known) {
            return reply(res, 401,
                         error_json(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED"));
        }
    }
    const json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return reply(res, 400, error_json(400, "Invalid JSON payload received.", "INVALID_ARGUMENT"));
    if (rest == ":commit" && req.method == "POST") return handle_commit(body, res);
    if (rest == ":runQuery" && req.method == "POST") return handle_run_query(body, res);
    if (!rest.empty() && rest[0] != '/') return reply(res, 404, error_json(404, "no such method", "NOT_FOUND"));

    const std::vector<std::string> segments = split_path(rest.empty() ? rest : rest.substr(1));
    if (segments.empty()) return reply(res, 404, error_json(404, "no such path", "NOT_FOUND"));
    const std::string path = join(segments);
    const bool is_document = segments.size() % 2 == 0;
    std::lock_guard lock(mutex_);

    if (!is_document && req.method == "GET") {
        std::size_t page = 1000;
        if (req.has_param("pageSize")) page = std::stoul(req.get_param_value("pageSize"));
        if (page == 0) page = 1000;
        std::size_t offset = 0;
        if (req.has_param("pageToken")) offset = std::stoul(req.get_param_value("pageToken"));
        json list = json::array();
        std::size_t index = 0;
        bool more = false;
        for (const auto& [p, doc] : documents_) {
            if (p.size() <= path.size() + 1 || p.compare(0, path.size() + 1, path + "/") != 0) continue;
            if (p.find('/', path.size() + 1) != std::string::npos) continue;
            if (index++ < offset) continue;
            if (list.size() == page) {
                more = true;
                break;
            }
            list.push_back(document_json(p, doc));
        }
        json answer = json::object();
        if (!list.empty()) answer["documents"] = list;
        if (more) answer["nextPageToken"] = std::to_string(offset + page);
        return reply(res, 200, answer);
    }
    if (!is_document && req.method == "POST") {
        std::string id = std::to_string(++counter_);
        id = "standin" + std::string(13 - std::min<std::size_t>(13, id.size()), '0') + id;
        const std::string doc_path = path + "/" + id;
        Document& doc = documents_[doc_path];
        doc.update_time = doc.create_time = next_update_time();
        doc.fields = body.contains("fields") && body["fields"].is_object() ? body["fields"] : json::object();
        return reply(res, 200, document_json(doc_path, doc));
    }
    if (!is_document) return reply(res, 400, error_json(400, "not a document", "INVALID_ARGUMENT"));

    const auto it = documents_.find(path);
    if (req.method == "GET") {
        if (it == documents_.end())
            return reply(res, 404, error_json(404, "No document to get.", "NOT_FOUND"));
        return reply(res, 200, document_json(path, it->second));
    }
    if (req.method == "DELETE") {
        if (it != documents_.end()) documents_.erase(it);
        return reply(res, 200, json::object());
    }
    if (req.method == "PATCH") {
        json current = json::object();
        if (req.has_param("currentDocument.exists"))
            current["exists"] = req.get_param_value("currentDocument.exists") == "true";
        if (req.has_param("currentDocument.updateTime"))
            current["updateTime"] = req.get_param_value("currentDocument.updateTime");
        const bool exists = it != documents_.end();
        if (!precondition_holds(current, exists, exists ? it->second.update_time : std::string()))
            return reply(res, 400, failed_precondition("the stored version does not match the required base version"));
        const json fields = body.contains("fields") && body["fields"].is_object() ? body["fields"] : json::object();
        Document& doc = documents_[path];
        const std::size_t masks = req.get_param_value_count("updateMask.fieldPaths");
        if (masks == 0) {
            doc.fields = fields;
        } else {
            if (!doc.fields.is_object()) doc.fields = json::object();
            for (std::size_t i = 0; i < masks; ++i) {
                const auto fp = field_path(req.get_param_value("updateMask.fieldPaths", i));
                set_at(doc.fields, fp, get_at(fields, fp));
            }
        }
        doc.update_time = next_update_time();
        if (doc.create_time.empty()) doc.create_time = doc.update_time;
        return reply(res, 200, document_json(path, doc));
    }
    reply(res, 405, error_json(405, "method not allowed", "INVALID_ARGUMENT"));
}

void StandIn::handle_run_query(const json& body, httplib::Response& res) {
    const json* query = body.contains("structuredQuery") ? &body["structuredQuery"] : nullptr;
    if (!query || !query->is_object() || !query->contains("from"))
        return reply(res, 400, error_json(400, "structuredQuery required", "INVALID_ARGUMENT"));
    const json& from = (*query)["from"];
    if (!from.is_array() || from.size() != 1 || !from[0].contains("collectionId"))
        return reply(res, 400, error_json(400, "one collection required", "INVALID_ARGUMENT"));
    const std::string collection = from[0]["collectionId"].get<std::string>();
    const json filter = query->value("where", json::object()).value("fieldFilter", json::object());
    const std::string op = filter.value("op", "");
    const json value = filter.value("value", json());
    const auto field = field_path(filter.value("field", json::object()).value("fieldPath", ""));
    if (!filter.empty() && op != "ARRAY_CONTAINS" && op != "EQUAL")
        return reply(res, 400, error_json(400, "unsupported operator", "INVALID_ARGUMENT"));

    std::lock_guard lock(mutex_);
    const std::string read_time = next_update_time();
    json answer = json::array();
    for (const auto& [path, doc] : documents_) {
        const auto slash = path.find('/');
        if (slash == std::string::npos || path.substr(0, slash) != collection ||
            path.find('/', slash + 1) != std::string::npos)
            continue;
        if (!filter.empty()) {
            const json* at = get_at(doc.fields, field);
            if (!at) continue;
            bool match = false;
            if (op == "EQUAL") {
                match = *at == value;
            } else if (at->contains("arrayValue")) {
                const json values = (*at)["arrayValue"].value("values", json::array());
                match = std::find(values.begin(), values.end(), value) != values.end();
            }
            if (!match) continue;
        }
        answer.push_back(json{{"document", document_json(path, doc)}, {"readTime", read_time}});
    }
    if (answer.empty()) answer.push_back(json{{"readTime", read_time}});
    reply(res, 200, answer);
}

void StandIn::handle_commit(const json& body, httplib::Response& res) {
    if (!body.contains("writes") || !body["writes"].is_array())
        return reply(res, 400, error_json(400, "writes required", "INVALID_ARGUMENT"));
    const std::string prefix = "projects/" + options_.project_id + "/databases/(default)/documents/";
    const auto path_of = [&](const json& name) -> std::optional<std::string> {
        if (!name.is_string()) return std::nullopt;
        const std::string text = name.get<std::string>();
        if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
        return text.substr(prefix.size());
    };

    std::lock_guard lock(mutex_);
    std::map<std::string, Document> working = documents_;
    const std::string commit_time = next_update_time();
    json results = json::array();
    for (const json& write : body["writes"]) {
        const json current = write.value("currentDocument", json::object());
        if (write.contains("delete")) {
            const auto path = path_of(write["delete"]);
            if (!path) return reply(res, 400, error_json(400, "bad document name", "INVALID_ARGUMENT"));
            const auto it = working.find(*path);
            const bool exists = it != working.end();
            if (!precondition_holds(current, exists, exists ? it->second.update_time : std::string()))
                return reply(res, 400, failed_precondition("a precondition of the delete failed"));
            if (exists) working.erase(it);
            results.push_back(json::object());
            continue;
        }
        if (!write.contains("update") || !write["update"].is_object())
            return reply(res, 400, error_json(400, "unsupported write", "INVALID_ARGUMENT"));
        const json& update = write["update"];
        const auto path = path_of(update.value("name", json()));
        if (!path) return reply(res, 400, error_json(400, "bad document name", "INVALID_ARGUMENT"));
        const auto it = working.find(*path);
        const bool exists = it != working.end();
        if (!precondition_holds(current, exists, exists ? it->second.update_time : std::string()))
            return reply(res, 400, failed_precondition("the document does not meet the write's precondition"));
        const json fields = update.value("fields", json::object());
        Document& doc = working[*path];
        if (!doc.fields.is_object()) doc.fields = json::object();
        if (write.contains("updateMask")) {
            for (const json& fp : write["updateMask"].value("fieldPaths", json::array())) {
                const auto segments = field_path(fp.get<std::string>());
                set_at(doc.fields, segments, get_at(fields, segments));
            }
        } else {
            doc.fields = fields;
        }
        for (const json& transform : write.value("updateTransforms", json::array())) {
            const auto segments = field_path(transform.value("fieldPath", ""));
            if (!transform.contains("appendMissingElements"))
                return reply(res, 400, error_json(400, "unsupported transform", "INVALID_ARGUMENT"));
            json values = json::array();
            if (const json* at = get_at(doc.fields, segments); at && at->contains("arrayValue"))
                values = (*at)["arrayValue"].value("values", json::array());
            for (const json& v : transform["appendMissingElements"].value("values", json::array())) {
                if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
            }
            const json array{{"arrayValue", json{{"values", values}}}};
            set_at(doc.fields, segments, &array);
        }
        doc.update_time = commit_time;
        if (doc.create_time.empty()) doc.create_time = commit_time;
        results.push_back(json{{"updateTime", commit_time}});
    }
    documents_ = std::move(working);
    reply(res, 200, json{{"writeResults", results}, {"commitTime", commit_time}});
}

}  // namespace orbenvaile::standin
