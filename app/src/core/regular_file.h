#pragma once
// Reading a file that someone else named: only a regular file is read, and opening it never
// waits, so a named pipe, a socket or a device cannot hold the caller.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.h"

namespace qv::fs {

// "named pipe", "socket", "character device", "block device", "folder" or "special file".
std::string_view file_kind_name(mode_t mode);

class RegularFile {
public:
    // Follows links. Errors: the system's text ("not_found" / "io"), or "is a named pipe, not a
    // regular file" ("not_regular") for what is not one, judged on what was opened.
    static Result<RegularFile> open(const std::filesystem::path& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // A blocking descriptor from here on.
    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }
    mode_t mode() const { return m_mode; }

    // The whole content; "too_large" when it holds more than max_bytes (also when it grew
    // past them after the open).
    Result<std::string> read_all(uint64_t max_bytes);

private:
    RegularFile(int fd, uint64_t size, mode_t mode) : m_fd(fd), m_size(size), m_mode(mode) {}
    int m_fd = -1;
    uint64_t m_size = 0;
    mode_t m_mode = 0;
};

} // namespace qv::fs
