#include "workspace_sync/workspace_cursor.h"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/args.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_lock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::workspace_cursor {
namespace {

namespace stdfs = std::filesystem;

void say(const Console& console, std::string_view line)
{
    if (console)
        console(line);
    else
        log::console_line(line);
}

Result<int64_t> as_i64(const Json& v)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v.get<uint64_t>());
    return failf("invalid type: {}, expected i64", describe_json_kind(v));
}

Result<std::map<std::string, int64_t>> read_cursors(const Json& v)
{
    if (!v.is_object())
        return failf("invalid type: {}, expected a map", describe_json_kind(v));
    std::map<std::string, int64_t> out;
    for (auto it = v.begin(); it != v.end(); ++it)
        out[it.key()] = TRY(as_i64(it.value()));
    return out;
}

Result<void> read_version(const Json& v)
{
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        return failf("invalid type: {}, expected u32", describe_json_kind(v));
    if (v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return failf("invalid value: integer `{}`, expected u32", v.get<uint64_t>());
    return {};
}

} // namespace

stdfs::path cursor_path(const stdfs::path& cursor_dir) { return cursor_dir / "workspace" / "cursor.json"; }

Result<std::map<std::string, int64_t>> parse_cursor_file(std::string_view text)
{
    auto doc = TRY(parse_json_refusing_duplicates(text));
    std::map<std::string, int64_t> cursors;
    if (doc.is_array()) {
        if (doc.size() > 2)
            return failf("invalid length {}, expected struct CursorFile with 2 elements", doc.size());
        if (doc.size() >= 1)
            TRY(read_version(doc[0]));
        if (doc.size() == 2)
            cursors = TRY(read_cursors(doc[1]));
        return cursors;
    }
    if (!doc.is_object())
        return failf("invalid type: {}, expected struct CursorFile", describe_json_kind(doc));
    if (doc.contains("version"))
        TRY(read_version(doc["version"]));
    if (doc.contains("cursors"))
        cursors = TRY(read_cursors(doc["cursors"]));
    return cursors;
}

std::string write_cursor_file(const std::map<std::string, int64_t>& cursors)
{
    OrderedJson out;
    out["version"] = 1;
    OrderedJson map = OrderedJson::object();
    for (const auto& [user, id] : cursors)
        map[user] = id;
    out["cursors"] = std::move(map);
    return dump_pretty(out);
}

std::optional<int64_t> load_cursor(const stdfs::path& cursor_dir, const std::string& user_id, const Console& console)
{
    auto path = cursor_path(cursor_dir);
    auto text = fs::read_file(path);
    if (!text || !utf8::is_valid(*text))
        return std::nullopt;
    auto parsed = parse_cursor_file(*text);
    if (!parsed) {
        say(console, fmt::format("[workspace-cursor] cursor file unreadable ({}); starting fresh", parsed.error().message));
        std::error_code ec;
        stdfs::remove(path, ec);
        return std::nullopt;
    }
    auto it = parsed->find(user_id);
    if (it == parsed->end())
        return std::nullopt;
    return it->second;
}

void save_cursor(const stdfs::path& cursor_dir, const std::string& user_id, int64_t event_id, const Console& console)
{
    if (user_id.empty())
        return;
    auto path = cursor_path(cursor_dir);
    if (auto made = fs::ensure_dir(path.parent_path(), fs::PRIVATE_DIR_MODE); !made) {
        say(console, fmt::format("[workspace-cursor] could not create {}: {}", path.parent_path().string(), made.error().message));
        return;
    }
    // The desktop and qv-dispatch both advance cursors: the read-change-write takes turns.
    auto lock = fs::FileLock::acquire(path);
    if (!lock) {
        say(console, fmt::format("[workspace-cursor] write failed: {}", lock.error().message));
        return;
    }
    std::map<std::string, int64_t> cursors;
    if (auto text = fs::read_file(path); text && utf8::is_valid(*text))
        if (auto parsed = parse_cursor_file(*text))
            cursors = std::move(*parsed);
    auto it = cursors.find(user_id);
    if (it != cursors.end() ? event_id <= it->second : event_id <= 0)
        return;
    cursors[user_id] = event_id;
    if (auto written = fs::write_file_atomic(path, write_cursor_file(cursors), fs::PRIVATE_FILE_MODE); !written)
        say(console, fmt::format("[workspace-cursor] write failed: {}",
                                 written.error().os_error ? text::os_error(written.error().os_error) : written.error().message));
}

std::string user_id_from_jwt(std::string_view jwt)
{
    auto dot = jwt.find('.');
    if (dot == std::string_view::npos)
        return "";
    auto rest = jwt.substr(dot + 1);
    auto claims_text = rest.substr(0, rest.find('.'));
    auto bytes = base64::decode_url_lenient(claims_text);
    if (!bytes)
        return "";
    auto claims = parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!claims || !claims->is_object())
        return "";
    for (const char* name : { "sub", "user_id", "uid" }) {
        auto it = claims->find(name);
        if (it == claims->end())
            continue;
        if (it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
        if (it->is_number_integer() && !it->is_number_unsigned())
            return std::to_string(it->get<int64_t>());
        if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::to_string(it->get<uint64_t>());
    }
    return "";
}

} // namespace qv::workspace_cursor
