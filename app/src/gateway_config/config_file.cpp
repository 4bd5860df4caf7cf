#include "gateway_config/config_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::gateway_config::detail {
namespace {

thread_local bool t_discarded = false;

std::mutex g_observer_mutex;
WriteObserver g_observer;

Result<void> replace_file(const std::filesystem::path& path, const std::string& text)
{
    TRY(fs::write_file_atomic(path, text, fs::PRIVATE_FILE_MODE));
    std::lock_guard g(g_observer_mutex);
    if (g_observer)
        g_observer(path, text);
    return {};
}

// Parses while noting what the document would not write back as the file holds it: a key
// given twice in one object (the last one wins) and numbers a double cannot hold as written.
// One pass: the key count is compared with the members the tree ends up with.
class LossNotingParser : public json_detail::BoundedTreeBuilder<Json> {
    using Base = json_detail::BoundedTreeBuilder<Json>;

public:
    using Base::Base;

    bool lossy_numbers = false;
    size_t keys = 0;

    bool number_float(number_float_t value, const string_t& raw)
    {
        if (!std::isfinite(value) || raw.find_first_of(".eE") == string_t::npos || significant_digits(raw) > 17)
            lossy_numbers = true;
        return Base::number_float(value, raw);
    }
    bool key(string_t& k)
    {
        ++keys;
        return Base::key(k);
    }

private:
    static size_t significant_digits(const string_t& raw)
    {
        size_t digits = 0;
        bool leading = true;
        for (char c : raw) {
            if (c == 'e' || c == 'E')
                break;
            if (c < '0' || c > '9')
                continue;
            if (leading && c == '0')
                continue;
            leading = false;
            ++digits;
        }
        return digits;
    }
};

size_t member_count(const Json& value)
{
    size_t n = 0;
    if (value.is_object()) {
        n += value.size();
        for (const auto& [k, v] : value.items())
            n += member_count(v);
    } else if (value.is_array()) {
        for (const auto& v : value)
            n += member_count(v);
    }
    return n;
}

Result<void> ensure_parent(const std::filesystem::path& path)
{
    auto dir = path.parent_path();
    if (dir.empty())
        return {};
    return fs::ensure_dir(dir, fs::PRIVATE_DIR_MODE);
}

} // namespace

Result<Loaded> load(const std::filesystem::path& path)
{
    Loaded out;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return out;
    out.present = true;
    out.bytes = TRY(fs::read_file(path));
    if (!utf8::is_valid(out.bytes)) {
        out.parse_error = "stream did not contain valid UTF-8";
        return out;
    }
    Json doc;
    LossNotingParser parser(doc);
    if (auto parsed = json_detail::parse_into<Json>(out.bytes, parser); !parsed) {
        out.parse_error = parsed.error().message;
        return out;
    }
    out.lossy = parser.lossy_numbers || member_count(doc) != parser.keys;
    out.not_an_object = !doc.is_object();
    out.doc = std::move(doc);
    return out;
}

void note_discarded() { t_discarded = true; }
void begin_cycle() { t_discarded = false; }

Result<void> write(const std::filesystem::path& path, const Json& doc, const Loaded& before)
{
    auto text = dump_sorted(doc);
    TRY(ensure_parent(path));
    // A document that was no object, null included, replaced by one.
    bool replaced = before.not_an_object && doc.is_object();
    bool keep_copy = before.present && (!before.parse_error.empty() || before.lossy || replaced || t_discarded);
    if (keep_copy && text != before.bytes)
        TRY(fs::keep_previous_copy(path, before.bytes));
    t_discarded = false;
    return replace_file(path, text);
}

Result<void> write_plain(const std::filesystem::path& path, const Json& doc)
{
    TRY(ensure_parent(path));
    return replace_file(path, dump_sorted(doc));
}

void set_write_observer_for_tests(WriteObserver observer)
{
    std::lock_guard g(g_observer_mutex);
    g_observer = std::move(observer);
}

Json& object_member(Json& parent, std::string_view key)
{
    auto& slot = parent[std::string(key)];
    if (!slot.is_object()) {
        if (!slot.is_null())
            note_discarded();
        slot = Json::object();
    }
    return slot;
}

Json& array_member(Json& parent, std::string_view key)
{
    auto& slot = parent[std::string(key)];
    if (!slot.is_array()) {
        if (!slot.is_null())
            note_discarded();
        slot = Json::array();
    }
    return slot;
}

void ensure_object_root(Json& doc)
{
    if (!doc.is_object()) {
        if (!doc.is_null())
            note_discarded();
        doc = Json::object();
    }
}

const Json* member(const Json& parent, std::string_view key)
{
    if (!parent.is_object())
        return nullptr;
    auto it = parent.find(std::string(key));
    return it == parent.end() ? nullptr : &*it;
}

Json* member(Json& parent, std::string_view key)
{
    if (!parent.is_object())
        return nullptr;
    auto it = parent.find(std::string(key));
    return it == parent.end() ? nullptr : &*it;
}

Json* vora_block(Json& doc)
{
    Json* at = &doc;
    for (auto key : { "models", "providers", "vora" }) {
        at = member(*at, key);
        if (!at)
            return nullptr;
    }
    return at;
}

const Json* vora_block(const Json& doc) { return vora_block(const_cast<Json&>(doc)); }

std::optional<std::string> env_counts(std::string_view name)
{
    auto v = env::get(name);
    if (!v || !utf8::is_valid(*v) || text::is_blank(*v))
        return std::nullopt;
    return std::string(text::trim_white_space(*v));
}

std::optional<std::string> nonblank_string(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

void say(std::string_view text) { log::console(text); }

Error invalid_data(std::string text) { return Error(std::move(text), "invalid_data"); }

} // namespace qv::gateway_config::detail
