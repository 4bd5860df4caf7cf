#pragma once
// The command line of a program that writes a committed source file from a table:
//   <program> <file>          rewrite the file
//   <program> --check <file>  exit 1 when the file differs from what the table gives

#include <string>
#include <string_view>

namespace qv {

// What a generator writes and from what.
struct GeneratedFile {
    std::string_view program;
    // The file's own name ("shell_operations.js"), for the usage line.
    std::string_view name;
    // "the shell's operation table"
    std::string_view table;
    // The build target that rewrites the file, named in the message that asks for a rewrite.
    std::string_view update_target;
};

// Runs that command line for `text`. Returns the exit code.
int write_generated_file(int argc, char** argv, const GeneratedFile& file, const std::string& text);

// Whether `name` can be written unquoted as a JavaScript object key.
bool plain_identifier(std::string_view name);

} // namespace qv
