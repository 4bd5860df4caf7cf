#include "local/file_tools.h"

#include "core/text.h"
#include "core/utf8.h"
#include "exec/checked_fs.h"
#include "exec/path_policy.h"
#include "exec/quote.h"
#include "local/params.h"

namespace tools::local {

using exec::quote_path;

namespace {

// The description a UTF-8 text reader gives for bytes that are not UTF-8.
constexpr const char* NOT_UTF8 = "stream did not contain valid UTF-8";

struct Checked {
    std::string normalized;
    exec::CheckedPath target;
};

qv::Result<Checked> check_path(const std::string& raw)
{
    std::string normalized = TRY(exec::normalize_user_path(raw));
    exec::CheckedPath target = TRY(exec::assert_path_allowed(normalized));
    return Checked { std::move(normalized), std::move(target) };
}

} // namespace

qv::Result<TextToChange> read_text_to_change(const exec::ParentDir& parent, std::string_view tool,
                                             const std::string& shown)
{
    auto fd = exec::open_for_read(parent);
    if (!fd)
        return qv::failf("{}: cannot read {}: {}", tool, shown, fd.error().message);
    auto st = exec::file_info(fd->get());
    if (!st)
        return qv::failf("{}: cannot read {}: {}", tool, shown, st.error().message);
    auto too_large = [&](uint64_t size) {
        return qv::failf("{}: file {} is {} bytes, exceeds max_bytes={}", tool, shown, size, CHANGED_FILE_MAX_BYTES);
    };
    if (st->size > CHANGED_FILE_MAX_BYTES)
        return too_large(st->size);
    auto data = exec::read_all(fd->get(), CHANGED_FILE_MAX_BYTES);
    if (!data)
        return qv::failf("{}: cannot read {}: {}", tool, shown, data.error().message);
    if (data->size() > CHANGED_FILE_MAX_BYTES) // grew after the size was read
        return too_large(data->size());
    if (!qv::utf8::is_valid(*data))
        return qv::failf("{}: cannot read {}: {}", tool, shown, NOT_UTF8);
    return TextToChange { std::move(*data), st->mode };
}

ToolResult read_file(const qv::Json& params)
{
    std::string path = TRY(required_text(params, "path"));
    uint64_t max_bytes = count_param(params, "max_bytes").value_or(READ_FILE_DEFAULT_MAX_BYTES);
    Checked p = TRY(check_path(path));
    std::string shown = quote_path(p.normalized);

    auto parent = exec::open_parent(p.target);
    if (!parent)
        return qv::failf("read_file: cannot stat {}: {}", shown, parent.error().message);
    if (auto there = exec::stat_last(*parent); !there)
        return qv::failf("read_file: cannot stat {}: {}", shown, there.error().message);
    auto fd = exec::open_for_read(*parent, p.target.trailing_slash);
    if (!fd)
        return qv::failf("read_file: cannot read {}: {}", shown, fd.error().message);
    // The size check applies to what was opened, not to what was there a moment before.
    auto st = exec::file_info(fd->get());
    if (!st)
        return qv::failf("read_file: cannot stat {}: {}", shown, st.error().message);
    if (st->size > max_bytes)
        return qv::failf("read_file: file is {} bytes, exceeds max_bytes={}", st->size, max_bytes);
    size_t limit = max_bytes >= SIZE_MAX ? SIZE_MAX - 1 : static_cast<size_t>(max_bytes);
    auto data = exec::read_all(fd->get(), limit);
    if (!data)
        return qv::failf("read_file: cannot read {}: {}", shown, data.error().message);
    if (data->size() > max_bytes) // grew after the size was read
        return qv::failf("read_file: file is {} bytes, exceeds max_bytes={}", data->size(), max_bytes);
    if (!qv::utf8::is_valid(*data))
        return qv::fail("read_file: file is not valid UTF-8");
    return std::move(*data);
}

ToolResult write_file(const qv::Json& params)
{
    std::string path = TRY(required_text(params, "path"));
    std::string content = TRY(required_text(params, "content"));
    if (content.size() > WRITE_FILE_MAX_CONTENT)
        return qv::fail("write_file: content exceeds 10 MB limit");
    Checked p = TRY(check_path(path));
    std::string shown = quote_path(p.normalized);

    auto parent = exec::open_parent(p.target, /*create_missing=*/true);
    if (!parent)
        return qv::failf("write_file: cannot create parent dir: {}", parent.error().message);
    // Through a synced temporary file beside it: a failed write leaves the old content whole.
    if (auto done = exec::replace_file(*parent, content, exec::new_file_mode(), p.target.trailing_slash); !done)
        return qv::failf("write_file: cannot write to {}: {}", shown, done.error().message);
    return fmt::format("wrote {} bytes to {}", content.size(), shown);
}

ToolResult edit_file(const qv::Json& params)
{
    std::string path = TRY(required_text(params, "path"));
    std::string old_text = TRY(required_text(params, "old_text"));
    std::string new_text = TRY(required_text(params, "new_text"));
    Checked p = TRY(check_path(path));
    std::string shown = quote_path(p.normalized);

    auto parent = exec::open_parent(p.target);
    if (!parent)
        return qv::failf("edit_file: cannot read {}: {}", shown, parent.error().message);
    TextToChange file = TRY(read_text_to_change(*parent, "edit_file", shown));
    std::string& content = file.text;

    size_t count = 0;
    size_t first = std::string::npos;
    if (old_text.empty()) {
        // An empty text occurs at every character boundary.
        count = qv::text::scalar_count(content) + 1;
        first = 0;
    } else {
        for (size_t pos = content.find(old_text); pos != std::string::npos;
             pos = content.find(old_text, pos + old_text.size())) {
            if (count == 0)
                first = pos;
            ++count;
        }
    }
    if (count == 0)
        return qv::failf("edit_file: old_text not found in {}. The file may have changed.", shown);
    if (count > 1)
        return qv::failf("edit_file: old_text appears {} times in {}. Provide a more specific snippet.", count, shown);
    content.replace(first, old_text.size(), new_text);

    if (auto done = exec::replace_file(*parent, content, file.mode); !done)
        return qv::failf("edit_file: cannot write {}: {}", shown, done.error().message);
    return fmt::format("edited {}: replaced {} characters with {} characters", shown, old_text.size(),
                       new_text.size());
}

ToolResult list_dir(const qv::Json& params)
{
    std::string path = TRY(required_text(params, "path"));
    uint64_t max_entries = count_param(params, "max_entries").value_or(LIST_DIR_DEFAULT_MAX_ENTRIES);
    Checked p = TRY(check_path(path));
    std::string shown = quote_path(p.normalized);

    auto listing = exec::list_directory(p.target, max_entries);
    if (!listing)
        return qv::failf("list_dir: cannot read {}: {}", shown, listing.error().message);
    std::string out;
    for (const auto& e : listing->entries) {
        // A name may hold a line feed or other control characters; escaped, it stays one line.
        std::string shown_name = exec::escape_name(qv::utf8::lossy(e.name));
        std::string line;
        if (e.kind == exec::DirEntry::Kind::Unknown)
            line = fmt::format("[?] {}", shown_name);
        else if (e.kind == exec::DirEntry::Kind::Dir)
            line = fmt::format("[dir] {}", shown_name);
        else
            line = fmt::format("[file] {} ({} bytes)", shown_name, e.size);
        if (!out.empty())
            out += '\n';
        out += line;
    }
    if (listing->read_error)
        return qv::failf("list_dir: error: {}", *listing->read_error);
    return out;
}

ToolResult remember_fact(const qv::Json&)
{
    return std::string("remember_fact: stored locally (not yet synced to VORA)");
}

} // namespace tools::local
