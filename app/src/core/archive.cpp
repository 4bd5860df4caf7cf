#include "core/archive.h"

#include <memory>
#include <string>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

namespace qv::archive {

namespace {

using Reader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string error_of(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// A relative name of plain components, none of them "." tricks or "..".
bool safe_relative(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    std::filesystem::path p(name);
    for (const auto& part : p) {
        if (part == "..")
            return false;
    }
    return true;
}

// A link target that, resolved from the link's own folder, stays inside the tree.
bool target_inside(std::string_view entry, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    int depth = 0;
    for (const auto& part : std::filesystem::path(entry).parent_path())
        if (part != "." && !part.empty())
            ++depth;
    for (const auto& part : std::filesystem::path(target)) {
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

} // namespace

Result<void> extract_safe(const std::filesystem::path& archive_file, const std::filesystem::path& dest, const Limits& limits)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dest, ec) || !std::filesystem::is_empty(dest, ec))
        return failf("extraction folder {} must be an existing empty folder", dest.string());

    // Entries are written under the folder's real path, so that no link on the way is followed.
    const auto root = std::filesystem::canonical(dest, ec);
    if (ec)
        return failf("extraction folder {}: {}", dest.string(), ec.message());

    Reader in(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_zstd(in.get());
    archive_read_support_filter_bzip2(in.get());
    if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return failf("cannot open archive {}: {}", archive_file.string(), error_of(in.get()));

    Writer out(archive_write_disk_new(), archive_write_free);
    // The checks below come first; these flags are the library's own second line (names are
    // made absolute under the folder, so its absolute-path refusal cannot apply).
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);

    uint64_t total = 0;
    uint64_t entries = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return failf("archive {} is damaged: {}", archive_file.filename().string(), error_of(in.get()));
        if (++entries > limits.max_entries)
            return failf("archive holds more than {} entries", limits.max_entries);
        const char* raw = archive_entry_pathname(entry);
        std::string name = raw ? raw : "";
        while (name.starts_with("./"))
            name.erase(0, 2);
        if (name.empty() || name == ".")
            continue;
        if (!safe_relative(name))
            return failf("archive entry {} would leave the extraction folder", name);
        if (archive_entry_hardlink(entry))
            return failf("archive entry {} is a hard link, which is not accepted", name);
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !target_inside(name, target))
                return failf("archive entry {} links outside the extraction folder", name);
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return failf("archive entry {} is not a file, folder or link", name);
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            total += static_cast<uint64_t>(archive_entry_size(entry));
        if (total > limits.max_total_bytes)
            return failf("archive unpacks to more than {} bytes", limits.max_total_bytes);
        // Never owner or set-id bits from outside.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_pathname(entry, (root / name).c_str());

        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return failf("cannot write {}: {}", name, error_of(out.get()));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            uint64_t written = 0;
            for (;;) {
                int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d != ARCHIVE_OK)
                    return failf("archive {} is damaged: {}", archive_file.filename().string(), error_of(in.get()));
                written += size;
                if (written > limits.max_total_bytes)
                    return failf("archive unpacks to more than {} bytes", limits.max_total_bytes);
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return failf("cannot write {}: {}", name, error_of(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return failf("cannot finish {}: {}", name, error_of(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return failf("cannot finish extraction: {}", error_of(out.get()));
    return {};
}

} // namespace qv::archive
