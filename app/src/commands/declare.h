#pragma once
// How a folder declares its commands, beside their arms: each in the folder's commands.h, with
// its name, how it runs, who may call it and its argument record.
//
//     struct TerminalPollArgs {
//         std::string id;
//         uint64_t since_seq;
//     };
//     QV_ARGS(TerminalPollArgs, id, since_seq)
//     inline constexpr commands::Sync<TerminalPollArgs> TERMINAL_POLL {"qv_terminal_poll"};
//
//     // The folder's commands, for the command table (the folder's name).
//     namespace qv::commands::declared {
//     inline constexpr std::tuple terminals {qv::terminals::TERMINAL_POLL};
//     }
//
// The argument record's one field list gives the keys the page sends (the members' names in
// camelCase: "sinceSeq"), the decoding with the dispatcher's texts (read_arguments, field by
// field in declared order, the first fault answered) and the table's argument list. Its
// fields are text (std::string), bool, uint64_t, int64_t, Json (required: absent fails, null
// is a value), Uuid, a record (QV_RECORD, keys as its own members), or std::optional of one
// of these but a record (absent or null gives none). The arm is added with
// Registry::add(TERMINAL_POLL, arm).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commands/commands.h"
#include "core/args.h"
#include "core/json.h"

namespace qv::commands {

enum class Access {
    // The application's own pages in the main window.
    AppOnly,
    // The gateway's pages in the main window too.
    Gateway,
};
inline constexpr Access APP_ONLY = Access::AppOnly;
inline constexpr Access GATEWAY = Access::Gateway;

template<CommandMode Mode, typename Args>
struct Command {
    static constexpr CommandMode MODE = Mode;
    using Arguments = Args;

    consteval Command(std::string_view name, Access access = APP_ONLY)
        : name(name)
        , access(access)
    {
    }

    std::string_view name;
    Access access;
};

// The argument record of a command without arguments.
struct NoArgs { };
constexpr auto qv_record_fields(const NoArgs*) { return record::Fields<NoArgs>(); }
constexpr std::string_view qv_record_name(const NoArgs*) { return "NoArgs"; }

// Answered before the arm returns, on the dispatcher's lane, one call at a time.
template<typename Args = NoArgs>
using Sync = Command<CommandMode::Sync, Args>;
// Answered later by a task on the asynchronous run time.
template<typename Args = NoArgs>
using Async = Command<CommandMode::Async, Args>;

// A UUID argument, read in its hyphenated, simple, braced or urn:uuid: form and held
// lower-cased and hyphenated.
struct Uuid {
    std::string text;
};
template<typename J>
void to_json(J& out, const Uuid& uuid) { out = uuid.text; }
template<typename J>
void from_json(const J& in, Uuid& uuid) { uuid.text = in.template get<std::string>(); }

namespace declaring {

template<size_t N>
struct Name {
    consteval Name(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N] {};
};

// "since_seq" -> "sinceSeq", with the length it has.
template<Name Snake>
inline constexpr auto CAMEL = [] {
    std::pair<std::array<char, sizeof(Snake.chars)>, size_t> out {};
    bool upper = false;
    for (size_t i = 0; i + 1 < sizeof(Snake.chars); ++i) {
        char c = Snake.chars[i];
        if (c == '_') {
            upper = true;
            continue;
        }
        out.first[out.second++] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}();

template<Name Snake>
constexpr std::string_view camel_key()
{
    return { CAMEL<Snake>.first.data(), CAMEL<Snake>.second };
}

template<typename M>
inline constexpr bool is_uuid = std::is_same_v<M, Uuid> || std::is_same_v<M, std::optional<Uuid>>;

// One argument, with the dispatcher's texts.
template<typename M>
Result<M> read_argument(const ArgDecoder& args, std::string_view key)
{
    if constexpr (std::is_same_v<M, std::string>)
        return args.text(key);
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        return args.opt_text(key);
    else if constexpr (std::is_same_v<M, bool>)
        return args.boolean(key);
    else if constexpr (std::is_same_v<M, std::optional<bool>>)
        return args.opt_boolean(key);
    else if constexpr (std::is_same_v<M, uint64_t>)
        return args.u64(key);
    else if constexpr (std::is_same_v<M, std::optional<uint64_t>>)
        return args.opt_u64(key);
    else if constexpr (std::is_same_v<M, int64_t>)
        return args.i64(key);
    else if constexpr (std::is_same_v<M, std::optional<int64_t>>)
        return args.opt_i64(key);
    else if constexpr (std::is_same_v<M, Json>)
        return args.value(key);
    else if constexpr (std::is_same_v<M, std::optional<Json>>)
        return args.opt_value(key);
    else if constexpr (std::is_same_v<M, Uuid>)
        return Uuid { TRY(args.uuid(key)) };
    else if constexpr (std::is_same_v<M, std::optional<Uuid>>) {
        auto text = TRY(args.opt_uuid(key));
        return text ? std::optional<Uuid>(Uuid { std::move(*text) }) : std::nullopt;
    } else if constexpr (record::Record<M>)
        return args.record<M>(key);
    else
        static_assert(sizeof(M) == 0, "an argument of a type the decoder does not read");
}

template<typename M>
constexpr ArgType plain_type()
{
    if constexpr (std::is_same_v<M, std::string>)
        return ArgType::Text;
    else if constexpr (std::is_same_v<M, bool>)
        return ArgType::Bool;
    else if constexpr (std::is_same_v<M, uint64_t>)
        return ArgType::U64;
    else if constexpr (std::is_same_v<M, int64_t>)
        return ArgType::I64;
    else if constexpr (std::is_same_v<M, Json>)
        return ArgType::Json;
    else if constexpr (std::is_same_v<M, Uuid>)
        return ArgType::Uuid;
    else
        static_assert(sizeof(M) == 0, "an argument of a type the table does not list");
}

template<record::Record T>
constexpr auto argument_list();

// A record's fields as the table lists them; a record of records is not an argument.
template<record::Record T>
inline constexpr auto ARGUMENTS = argument_list<T>();

template<typename M>
constexpr Argument argument_of(std::string_view key, bool optional)
{
    if constexpr (record::is_optional<M>) {
        static_assert(!record::Record<typename M::value_type>, "a record argument is never optional");
        return argument_of<typename M::value_type>(key, true);
    } else if constexpr (record::Record<M>) {
        return Argument { key, ArgType::Record, optional, record::name_of<M>(), ARGUMENTS<M> };
    } else {
        return Argument { key, plain_type<M>(), optional };
    }
}

template<record::Record T>
constexpr auto argument_list()
{
    std::array<Argument, decltype(record::fields_of<T>())::size()> out {};
    size_t i = 0;
    record::for_each_field<T>([&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        out[i++] = argument_of<M>(field.name, record::is_defaulted<T>(field.name));
    });
    return out;
}

} // namespace declaring

// The argument record of a call, read field by field in declared order; the first fault is
// the answer.
template<record::Record Args>
Result<Args> read_arguments(const ArgDecoder& args)
{
    static_assert(record::rules_of<Args>().defaulted.empty(), "an argument record has no defaulted fields");
    Args out {};
    std::optional<Error> fault;
    record::for_each_field<Args>([&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        if (fault)
            return;
        if (auto read = declaring::read_argument<M>(args, field.name))
            out.*(field.member) = std::move(*read);
        else
            fault = std::move(read.error());
    });
    if (fault)
        return std::unexpected(std::move(*fault));
    return out;
}

} // namespace qv::commands

#define QV_ARGS_ADD_(field) .add(::qv::commands::declaring::camel_key<#field>(), &QvRecordSelf::field)

// QV_ARGS(Type, field...): a command's argument record, as QV_RECORD but with each key the
// member's name in camelCase.
#define QV_ARGS(Type, ...)                                                                             \
    QV_RECORD_FROM_FIELDS_(Type, ::qv::record::Fields<Type>()                                          \
                                     NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_ARGS_ADD_, __VA_ARGS__)))
