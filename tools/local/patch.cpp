/*
 * Turns patch text into per-file hunks, then applies them to file contents held in memory before
 * any file is replaced. parse_patch feeds the lines one by one to a Parser, whose state decides
 * whether a line is a header, hunk text or filler. apply_patch checks each path, reads a file when
 * it is first named, and carries its changed text in a Pending entry from section to section. When
 * all sections and the parse have succeeded, it stages every entry and then commits the staged
 * files in the same order.
 */
#include "local/patch.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "exec/checked_fs.h"
#include "exec/path_policy.h"
#include "exec/quote.h"
#include "local/file_tools.h"
#include "local/params.h"

namespace tools::local {

using exec::quote_path;

namespace {

constexpr const char* NO_FILE_MODIFIED
    = "apply_patch: patch parsed but no file modified. Expected either openai-style '*** Update File: path' or "
      "unified-diff '+++ path' header.";

// The lines are views into `text`, which must outlive them. A final newline starts no extra line:
// "a\r\nb\n" gives "a" and "b", while an empty line in the middle is kept.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string_view::npos) {
            lines.push_back(text.substr(i));
            break;
        }
        std::string_view line = text.substr(i, j - i);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        i = j + 1;
    }
    return lines;
}

// State carried between lines: `current` is the section still being filled, `in_hunk` says that a
// "@@" line was seen since the last header, and `hunk_entered` that this hunk already has its
// entry in `current`.
struct Parser {
    ParsedPatch out;
    std::optional<PatchSection> current;
    bool in_hunk = false;
    bool hunk_entered = false;

    void flush()
    {
        if (current)
            out.sections.push_back(std::move(*current));
        current.reset();
    }

    bool header(std::string_view raw_path)
    {
        // The previous section is stored first, so it survives even when the new path is refused.
        flush();
        auto normalized = exec::normalize_user_path(raw_path);
        if (!normalized) {
            out.error = normalized.error().message;
            return false;
        }
        current = PatchSection { std::move(*normalized), {} };
        in_hunk = false;
        return true;
    }

    // False when the parse has to stop.
    bool line(std::string_view l)
    {
        if (l.starts_with("*** Update File:"))
            return header(qv::text::trim_white_space_strict(l.substr(16)));
        if (l.starts_with("+++ ")) {
            std::string_view rest = qv::text::trim_white_space_strict(l.substr(4));
            if (rest == "/dev/null") {
                out.error = "apply_patch: file deletion via unified-diff '+++ /dev/null' not implemented";
                return false;
            }
            if (rest.starts_with("a/") || rest.starts_with("b/"))
                rest.remove_prefix(2);
            return header(rest);
        }
        if (l.starts_with("--- ") || l.starts_with("*** Begin Patch"))
            return true;
        if (l.starts_with("*** End Patch")) {
            flush();
            return true;
        }
        // The rest of the "@@" line is not read, so line numbers play no part. The entry is added
        // with the first body line, and a "@@" without a body adds no hunk.
        if (l.starts_with("@@")) {
            in_hunk = true;
            hunk_entered = false;
            return true;
        }
        if (!in_hunk)
            return true;
        char kind = l.empty() ? '\0' : l.front();
        if (kind != ' ' && kind != '+' && kind != '-') {
            out.error = fmt::format("apply_patch: malformed line: {}", quote_path(l));
            return false;
        }
        if (!current) {
            // A hunk after "*** End Patch" closed its file still has to be kept apart from
            // any file; there is none to add it to.
            return true;
        }
        if (!hunk_entered) {
            current->hunks.emplace_back();
            hunk_entered = true;
        }
        Hunk& h = current->hunks.back();
        std::string_view body = l.substr(1);
        // Context goes into both texts, removals into the old and additions into the new: " a",
        // "-b", "+c" give old "a\nb\n" and new "a\nc\n".
        if (kind != '+') {
            h.old_text.append(body);
            h.old_text += '\n';
        }
        if (kind != '-') {
            h.new_text.append(body);
            h.new_text += '\n';
        }
        return true;
    }
};

struct Pending {
    exec::CheckedPath target;
    exec::ParentDir parent;
    std::string shown;
    TextToChange file;
};

} // namespace

ParsedPatch parse_patch(std::string_view patch)
{
    Parser p;
    for (std::string_view l : split_lines(patch)) {
        if (!p.line(l))
            return std::move(p.out);
    }
    p.flush();
    return std::move(p.out);
}

ToolResult apply_patch(const qv::Json& params)
{
    std::string patch = TRY(required_text(params, "patch"));
    ParsedPatch parsed = parse_patch(patch);

    // One entry per distinct target, so a file named by several sections is staged once with all
    // its changes.
    std::vector<Pending> pending;
    for (const auto& section : parsed.sections) {
        exec::CheckedPath target = TRY(exec::assert_path_allowed(section.path));
        std::string shown = quote_path(section.path);
        std::string key = target.text();
        auto it = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.target.text() == key; });
        std::string content;
        std::optional<Pending> fresh;
        if (it != pending.end()) {
            // A later section for the same file works on what the earlier one produced.
            content = it->file.text;
        } else {
            auto parent = exec::open_parent(target);
            if (!parent)
                return qv::failf("apply_patch: cannot read {}: {}", shown, parent.error().message);
            TextToChange file = TRY(read_text_to_change(*parent, "apply_patch", shown));
            content = std::move(file.text);
            fresh = Pending { std::move(target), std::move(*parent), shown, std::move(file) };
        }
        if (section.hunks.empty())
            return qv::fail("apply_patch: no hunks in patch");
        for (const auto& hunk : section.hunks) {
            // A hunk of additions alone has no text to search for, so its lines go to the start of
            // the file.
            if (hunk.old_text.empty()) {
                content.insert(0, hunk.new_text);
                continue;
            }
            // The first match is taken, and each search starts from the top of the text the
            // earlier hunks left.
            size_t pos = content.find(hunk.old_text);
            if (pos == std::string::npos)
                return qv::failf("apply_patch: old text not found in {}. Aborting, no changes written.", shown);
            content.replace(pos, hunk.old_text.size(), hunk.new_text);
        }
        if (fresh) {
            fresh->file.text = std::move(content);
            pending.push_back(std::move(*fresh));
        } else {
            // `it` is still valid here, since `pending` grows only in the other branch.
            it->file.text = std::move(content);
            it->shown = std::move(shown);
        }
    }
    // Reported after the sections, so a failure in a completed section takes precedence; nothing
    // has been written yet.
    if (parsed.error)
        return qv::fail(*parsed.error);
    if (pending.empty())
        return qv::fail(NO_FILE_MODIFIED);

    // Every new content is written and synced beside its file before any file is replaced,
    // so a failed write (disk full, quota, size limit) changes no file. Temporaries not put
    // in place are removed as `staged` goes.
    std::vector<exec::Staged> staged;
    staged.reserve(pending.size());
    for (const auto& p : pending) {
        auto old = exec::replaceable(p.parent);
        if (!old)
            return qv::failf("apply_patch: cannot write {}: {}", p.shown, old.error().message);
        // The mode `replaceable` reports is used, or the one noted at reading when it reports
        // none.
        auto s = exec::stage_in(p.parent, p.file.text, old->value_or(p.file.mode));
        if (!s)
            return qv::failf("apply_patch: cannot write {}: {}", p.shown, s.error().message);
        staged.push_back(std::move(*s));
    }
    // staged[i] belongs to pending[i], as the loop above adds one per entry or returns.
    for (size_t i = 0; i < staged.size(); ++i)
        if (auto done = exec::commit(staged[i]); !done)
            return qv::failf("apply_patch: cannot write {}: {}", pending[i].shown, done.error().message);
    return std::string("apply_patch: applied");
}

} // namespace tools::local
