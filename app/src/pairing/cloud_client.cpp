/*
 * Turns each desktop API operation into one blocking HTTP exchange under /v1/users/me/desktops/. A
 * method dumps its record to compact JSON, exchange sends it through m_cloud and hands back the
 * raw body, and parse_value reads that body where the answer matters. TRY returns the first
 * failure unchanged, so callers see REQUEST for a failed or oversized exchange and MALFORMED_JSON
 * for an answer that does not parse.
 */
#include "pairing/cloud_client.h"

#include <chrono>

#include <fmt/format.h>


namespace qv::pairing {
namespace {

std::string desktop_path(const std::string& id) { return "/v1/users/me/desktops/" + id; }

Result<Json> parse_value(const std::string& body)
{
    auto v = parse_json(body);
    if (!v)
        return perr(kind::MALFORMED_JSON, v.error().message);
    return std::move(*v);
}

} // namespace

LiveVoraHttp::LiveVoraHttp(cloud::Client cloud)
    : m_cloud(std::move(cloud))
{
}

// A null body leaves req.json untouched, which the GET and DELETE callers rely on. The pointer is
// read only during the call, so a caller's local string is enough.
Result<std::string> LiveVoraHttp::exchange(const std::string& method, const std::string& path, const std::string* body)
{
    cloud::Request req;
    req.method = method;
    req.path = path;
    if (body)
        req.json = *body;
    // A desktop API answer is small; a runaway body must not fill memory.
    req.options = { .timeout = std::chrono::seconds(10), .max_body_bytes = 4 * 1024 * 1024, .accept = cloud::Accept::BelowError };
    auto resp = m_cloud.send(req);
    // heartbeat_tick searches the detail of a REQUEST error for "404", so this text is more than
    // log output.
    if (!resp)
        return perr(kind::REQUEST, fmt::format("{} {} -> {}", method, resp.error().url, resp.error().text()));
    // A cut-off body has to stop here, or parse_value would see partial JSON and blame its syntax
    // instead of the size.
    if (resp->truncated)
        return perr(kind::REQUEST, "read body: the answer is larger than 4 MiB");
    return std::move(resp->body);
}

Result<Json> LiveVoraHttp::put_desktop(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = TRY(exchange("PUT", desktop_path(instance_id), &body));
    return parse_value(text);
}

// The answer's body is dropped unparsed, so an empty reply still counts as success.
Result<void> LiveVoraHttp::delete_desktop(const std::string& instance_id)
{
    TRY(exchange("DELETE", desktop_path(instance_id), nullptr));
    return {};
}

Result<Json> LiveVoraHttp::post_paired_device(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = TRY(exchange("POST", desktop_path(instance_id) + "/paired-devices", &body));
    return parse_value(text);
}

Result<std::vector<Json>> LiveVoraHttp::get_paired_devices(const std::string& instance_id)
{
    auto text = TRY(exchange("GET", desktop_path(instance_id) + "/paired-devices", nullptr));
    auto v = TRY(parse_value(text));
    std::vector<Json> out;
    // An answer of any other shape gives an empty list, not an error, so callers cannot tell it
    // from a desktop without paired phones.
    if (v.is_object() && v.contains("paired_devices") && v["paired_devices"].is_array())
        for (auto& e : v["paired_devices"])
            out.push_back(std::move(e));
    return out;
}

Result<void> LiveVoraHttp::delete_paired_device(const std::string& instance_id, const std::string& device_id)
{
    TRY(exchange("DELETE", desktop_path(instance_id) + "/paired-devices/" + device_id, nullptr));
    return {};
}

Result<void> LiveVoraHttp::put_heartbeat(const std::string& instance_id, const OrderedJson& record)
{
    std::string body = dump_compact(record);
    TRY(exchange("PUT", desktop_path(instance_id) + "/heartbeat", &body));
    return {};
}

Result<Json> LiveVoraHttp::post_drop_folder(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = TRY(exchange("PUT", desktop_path(instance_id) + "/drop-folder", &body));
    return parse_value(text);
}

} // namespace qv::pairing
