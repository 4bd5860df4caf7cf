#include "module_fixtures.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qv::testing::modules {

std::filesystem::path fixtures() { return QV_MODULE_FIXTURES; }

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_tar_gz(const std::filesystem::path& out, const std::vector<Entry>& entries)
{
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> ent(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(ent.get(), e.path.c_str());
        archive_entry_set_perm(ent.get(), e.mode);
        switch (e.kind) {
        case Entry::Kind::File:
            archive_entry_set_filetype(ent.get(), AE_IFREG);
            archive_entry_set_size(ent.get(), static_cast<la_int64_t>(e.size.value_or(e.data.size())));
            if (e.size)
                archive_entry_sparse_add_entry(ent.get(), static_cast<la_int64_t>(*e.size - e.data.size()),
                                               static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::Kind::Dir:
            archive_entry_set_filetype(ent.get(), AE_IFDIR);
            break;
        case Entry::Kind::Symlink:
            archive_entry_set_filetype(ent.get(), AE_IFLNK);
            archive_entry_set_symlink(ent.get(), e.link.c_str());
            break;
        case Entry::Kind::Hardlink:
            archive_entry_set_filetype(ent.get(), AE_IFREG);
            archive_entry_set_hardlink(ent.get(), e.link.c_str());
            break;
        case Entry::Kind::CharDevice:
            archive_entry_set_filetype(ent.get(), AE_IFCHR);
            archive_entry_set_rdev(ent.get(), makedev(1, 3));
            break;
        case Entry::Kind::Fifo:
            archive_entry_set_filetype(ent.get(), AE_IFIFO);
            break;
        }
        if (archive_write_header(a.get(), ent.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a.get()));
        if (e.kind == Entry::Kind::File) {
            archive_write_data(a.get(), e.data.data(), e.data.size());
        }
    }
    archive_write_close(a.get());
}

std::string manifest_text(const std::string& id, const std::string& version, const std::string& bin_name)
{
    return fmt::format(R"({{"id":"{}","name":"Module {}","version":"{}","minQvVersion":"1.0.0","binary":{{"name":"{}"}},)"
                       R"("commands":[{{"tauri":"{}_echo","action":"echo"}}],"uiHooks":["#{}"]}})",
                       id, id, version, bin_name, id, id);
}

std::vector<Entry> module_entries(const std::string& manifest_json, const std::string& bin_name)
{
    return {
        { .path = "installer.json", .data = manifest_json },
        { .path = "bin", .kind = Entry::Kind::Dir, .mode = 0755 },
        { .path = "bin/" + bin_name, .data = read_bytes(fixtures() / "sample-echo" / "bin" / "sample-module"), .mode = 0755 },
    };
}

} // namespace qv::testing::modules
