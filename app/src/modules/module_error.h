#pragma once
// The error of the module subsystem: a qv::Error whose code names the kind and whose message is
// the kind's display text with its values filled in.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.h"

namespace qv::modules {

namespace kind {
inline constexpr std::string_view NOT_INSTALLED = "not_installed";
inline constexpr std::string_view VERSION_INCOMPATIBLE = "version_incompatible";
inline constexpr std::string_view MANIFEST_INVALID = "manifest_invalid";
inline constexpr std::string_view CHECKSUM_MISMATCH = "checksum_mismatch";
inline constexpr std::string_view DOWNLOAD_FAILED = "download_failed";
inline constexpr std::string_view EXTRACT_FAILED = "extract_failed";
inline constexpr std::string_view SPAWN_FAILED = "spawn_failed";
inline constexpr std::string_view IO = "io";
}

inline std::unexpected<Error> module_error(std::string_view kind, std::string text)
{
    return std::unexpected(Error(std::move(text), std::string(kind)));
}

inline std::unexpected<Error> not_installed(std::string_view id)
{
    return module_error(kind::NOT_INSTALLED, fmt::format("module '{}' is not installed", id));
}
inline std::unexpected<Error> version_incompatible(std::string_view id, std::string_view version, std::string_view requirement)
{
    return module_error(kind::VERSION_INCOMPATIBLE, fmt::format("module '{}' version {} requires QV base >= {}", id, version, requirement));
}
inline std::unexpected<Error> manifest_invalid(std::string_view message)
{
    return module_error(kind::MANIFEST_INVALID, fmt::format("module manifest invalid: {}", message));
}
inline std::unexpected<Error> checksum_mismatch(std::string_view file, std::string_view expected, std::string_view actual)
{
    return module_error(kind::CHECKSUM_MISMATCH, fmt::format("module SHA256 mismatch for '{}': expected {}, got {}", file, expected, actual));
}
inline std::unexpected<Error> download_failed(std::string_view message)
{
    return module_error(kind::DOWNLOAD_FAILED, fmt::format("module download failed: {}", message));
}
inline std::unexpected<Error> extract_failed(std::string_view message)
{
    return module_error(kind::EXTRACT_FAILED, fmt::format("module extract failed: {}", message));
}
inline std::unexpected<Error> spawn_failed(std::string_view message)
{
    return module_error(kind::SPAWN_FAILED, fmt::format("module sidecar spawn failed: {}", message));
}
// The operating system's own text.
inline std::unexpected<Error> io_error(std::string_view os_text)
{
    return module_error(kind::IO, fmt::format("io error: {}", os_text));
}

} // namespace qv::modules
