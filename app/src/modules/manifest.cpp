#include "modules/manifest.h"

#include <cerrno>

#include <fcntl.h>

#include <fmt/format.h>

#include "core/beneath.h"
#include "core/log.h"
#include "core/args.h"
#include "core/text.h"
#include "modules/module_error.h"
#include "core/semver.h"

namespace qv::modules::manifest {
namespace {

std::unexpected<Error> invalid_type(const Json& v, std::string_view expected)
{
    return fail(fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected), "json");
}

std::unexpected<Error> missing(std::string_view key) { return fail(fmt::format("missing field `{}`", key), "json"); }

Result<std::string> required_text(const Json& obj, std::string_view key)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return missing(key);
    if (!it->is_string())
        return invalid_type(*it, "a string");
    return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& obj, std::string_view key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return invalid_type(*it, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> defaulted_text(const Json& obj, std::string_view key, std::string fallback)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    if (!it->is_string())
        return invalid_type(*it, "a string");
    return it->get<std::string>();
}

template<typename T, typename F>
Result<std::vector<T>> defaulted_list(const Json& obj, std::string_view key, F&& item)
{
    std::vector<T> out;
    auto it = obj.find(key);
    if (it == obj.end())
        return out;
    if (!it->is_array())
        return invalid_type(*it, "a sequence");
    for (const auto& v : *it)
        out.push_back(TRY(item(v)));
    return out;
}

Result<BinarySpec> binary_of(const Json& v)
{
    if (!v.is_object())
        return invalid_type(v, "struct BinarySpec");
    BinarySpec b;
    b.name = TRY(required_text(v, "name"));
    b.type = TRY(defaulted_text(v, "type", default_binary_type()));
    return b;
}

Result<CommandSpec> command_of(const Json& v)
{
    if (!v.is_object())
        return invalid_type(v, "struct CommandSpec");
    CommandSpec c;
    c.tauri = TRY(required_text(v, "tauri"));
    c.action = TRY(required_text(v, "action"));
    c.description = TRY(defaulted_text(v, "description", ""));
    return c;
}

Result<AssetSpec> asset_of(const Json& v)
{
    if (!v.is_object())
        return invalid_type(v, "struct AssetSpec");
    AssetSpec a;
    a.name = TRY(required_text(v, "name"));
    a.kind = TRY(required_text(v, "kind"));
    a.download_url = TRY(optional_text(v, "downloadUrl"));
    if (auto it = v.find("sizeBytes"); it != v.end() && !it->is_null()) {
        if (!it->is_number_unsigned())
            return invalid_type(*it, "u64");
        a.size_bytes = it->get<uint64_t>();
    }
    a.sha256 = TRY(optional_text(v, "sha256"));
    return a;
}

Result<std::string> hook_of(const Json& v)
{
    if (!v.is_string())
        return invalid_type(v, "a string");
    return v.get<std::string>();
}

} // namespace

std::string default_binary_type() { return "sidecar"; }

Result<ModuleManifest> parse(std::string_view text)
{
    auto doc = TRY(parse_json_refusing_duplicates(text));
    if (!doc.is_object())
        return invalid_type(doc, "struct ModuleManifest");
    ModuleManifest m;
    m.id = TRY(required_text(doc, "id"));
    m.name = TRY(required_text(doc, "name"));
    m.subtitle = TRY(optional_text(doc, "subtitle"));
    m.version = TRY(required_text(doc, "version"));
    m.min_qv_version = TRY(required_text(doc, "minQvVersion"));
    m.description = TRY(defaulted_text(doc, "description", ""));
    auto binary = doc.find("binary");
    if (binary == doc.end())
        return missing("binary");
    m.binary = TRY(binary_of(*binary));
    m.commands = TRY(defaulted_list<CommandSpec>(doc, "commands", command_of));
    m.ui_hooks = TRY(defaulted_list<std::string>(doc, "uiHooks", hook_of));
    m.assets = TRY(defaulted_list<AssetSpec>(doc, "assets", asset_of));
    m.author = TRY(optional_text(doc, "author"));
    m.homepage = TRY(optional_text(doc, "homepage"));
    m.publisher_icon = TRY(optional_text(doc, "publisherIcon"));
    return m;
}

OrderedJson to_json(const ModuleManifest& m)
{
    OrderedJson commands = OrderedJson::array();
    for (const auto& c : m.commands)
        commands.push_back(OrderedJson { { "tauri", c.tauri }, { "action", c.action }, { "description", c.description } });
    OrderedJson assets = OrderedJson::array();
    for (const auto& a : m.assets) {
        OrderedJson j;
        j["name"] = a.name;
        j["kind"] = a.kind;
        j["downloadUrl"] = a.download_url;
        j["sizeBytes"] = a.size_bytes;
        j["sha256"] = a.sha256;
        assets.push_back(std::move(j));
    }
    OrderedJson j;
    j["id"] = m.id;
    j["name"] = m.name;
    j["subtitle"] = m.subtitle;
    j["version"] = m.version;
    j["minQvVersion"] = m.min_qv_version;
    j["description"] = m.description;
    j["binary"] = OrderedJson { { "name", m.binary.name }, { "type", m.binary.type } };
    j["commands"] = std::move(commands);
    j["uiHooks"] = m.ui_hooks;
    j["assets"] = std::move(assets);
    j["author"] = m.author;
    j["homepage"] = m.homepage;
    j["publisherIcon"] = m.publisher_icon;
    return j;
}

Result<ModuleManifest> load_from_dir(const std::filesystem::path& dir)
{
    auto path = dir / MANIFEST_FILE;
    auto unreadable = [&](const Error& e) {
        return manifest_invalid(fmt::format("could not read {}: {}", path.string(), e.os_error ? text::os_error(e.os_error) : e.message));
    };
    // Opened below the module folder: a manifest link that leads out of it is not read.
    auto root = fs::open_beneath(dir, "", O_PATH | O_DIRECTORY);
    if (!root)
        return unreadable(root.error());
    auto file = fs::open_regular_beneath(root->get(), MANIFEST_FILE);
    if (!file)
        return unreadable(file.error());
    // A manifest is a few kilobytes; a huge file is not one.
    constexpr size_t MAX_BYTES = 4 * 1024 * 1024;
    auto body = read_all(file->get(), MAX_BYTES);
    if (!body)
        return unreadable(body.error());
    if (body->size() > MAX_BYTES)
        return manifest_invalid(fmt::format("could not read {}: {}", path.string(), text::os_error(EFBIG)));
    auto parsed = parse(*body);
    if (!parsed)
        return manifest_invalid(fmt::format("JSON parse failed: {}", parsed.error().message));
    return parsed;
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<void> assert_version_compatible_with_module(const ModuleManifest& manifest)
{
    auto current = semver::parse(QV_VERSION);
    auto required = semver::parse(manifest.min_qv_version);
    if (!current || !required) {
        log::console_line(fmt::format("[modules] version check: could not parse current={} required={} — allowing install", QV_VERSION,
                                      manifest.min_qv_version));
        return {};
    }
    if (semver::compare(*current, *required) >= 0)
        return {};
    return failf("QV base is {}, module requires {} or higher", QV_VERSION, manifest.min_qv_version);
}

} // namespace qv::modules::manifest
