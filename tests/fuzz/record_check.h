#pragma once
// Records read from outside JSON: what the reader accepts writes back to a body that reads as
// the same record, and a refusal is one of the reader's own texts.

#include "core/args.h"
#include "core/json.h"
#include "fuzz_check.h"

namespace qv::fuzz {

// The texts RecordReader and read_record refuse with (field readers' and the UUID parser's).
inline constexpr std::initializer_list<std::string_view> READER_TEXTS
    = { "missing field `", "invalid type: ", "invalid value: ", "invalid length ", "UUID parsing failed: " };

// The texts the JSON reader refuses a document with.
inline constexpr std::initializer_list<std::string_view> JSON_TEXTS
    = { "parse error", "EOF while parsing a value at ", "nested deeper than ", "duplicate field `", "number overflow" };

template<record::Record T> Result<T> record_round_trip(const Json& value)
{
    auto read = read_record<T>(value);
    if (!read) {
        check_error(read.error().message, READER_TEXTS, "record reader's error text");
        return read;
    }
    Json body = to_body<Json>(*read);
    auto again = read_record<T>(body);
    check(again.has_value(), "a record's own body does not read back");
    check(to_body<Json>(*again) == body, "a record's body reads back as another record");
    return read;
}

} // namespace qv::fuzz
