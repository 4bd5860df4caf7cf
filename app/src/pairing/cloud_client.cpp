#include "pairing/cloud_client.h"

#include <chrono>

#include <fmt/format.h>


namespace qv::pairing {
namespace {

std::string desktop_path(const std::string& id) { return "/v1/users/me/desktops/" + id; }

PResult<Json> parse_value(const std::string& body)
{
    auto v = parse_json(body);
    if (!v)
        return perr(PairingError::Kind::MalformedJson, v.error().message);
    return std::move(*v);
}

} // namespace

LiveVoraHttp::LiveVoraHttp(cloud::Client cloud)
    : m_cloud(std::move(cloud))
{
}

PResult<std::string> LiveVoraHttp::exchange(const std::string& method, const std::string& path, const std::string* body)
{
    cloud::Request req;
    req.method = method;
    req.path = path;
    if (body)
        req.json = *body;
    // A desktop API answer is small; a runaway body must not fill memory.
    req.options = { .timeout = std::chrono::seconds(10), .max_body_bytes = 4 * 1024 * 1024, .accept = cloud::Accept::BelowError };
    auto resp = m_cloud.send(req);
    if (!resp)
        return perr(PairingError::Kind::Request, fmt::format("{} {} -> {}", method, resp.error().url, resp.error().text()));
    if (resp->truncated)
        return perr(PairingError::Kind::Request, "read body: the answer is larger than 4 MiB");
    return std::move(resp->body);
}

PResult<Json> LiveVoraHttp::put_desktop(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = PTRY(exchange("PUT", desktop_path(instance_id), &body));
    return parse_value(text);
}

PResult<void> LiveVoraHttp::delete_desktop(const std::string& instance_id)
{
    PTRY(exchange("DELETE", desktop_path(instance_id), nullptr));
    return {};
}

PResult<Json> LiveVoraHttp::post_paired_device(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = PTRY(exchange("POST", desktop_path(instance_id) + "/paired-devices", &body));
    return parse_value(text);
}

PResult<std::vector<Json>> LiveVoraHttp::get_paired_devices(const std::string& instance_id)
{
    auto text = PTRY(exchange("GET", desktop_path(instance_id) + "/paired-devices", nullptr));
    auto v = PTRY(parse_value(text));
    std::vector<Json> out;
    if (v.is_object() && v.contains("paired_devices") && v["paired_devices"].is_array())
        for (auto& e : v["paired_devices"])
            out.push_back(std::move(e));
    return out;
}

PResult<void> LiveVoraHttp::delete_paired_device(const std::string& instance_id, const std::string& device_id)
{
    PTRY(exchange("DELETE", desktop_path(instance_id) + "/paired-devices/" + device_id, nullptr));
    return {};
}

PResult<void> LiveVoraHttp::put_heartbeat(const std::string& instance_id, const OrderedJson& record)
{
    std::string body = dump_compact(record);
    PTRY(exchange("PUT", desktop_path(instance_id) + "/heartbeat", &body));
    return {};
}

PResult<Json> LiveVoraHttp::post_drop_folder(const std::string& instance_id, const Json& record)
{
    std::string body = dump_compact(record);
    auto text = PTRY(exchange("PUT", desktop_path(instance_id) + "/drop-folder", &body));
    return parse_value(text);
}

} // namespace qv::pairing
