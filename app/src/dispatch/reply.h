#pragma once
// Answers made of records: a record, a list as an array of records, or the error's text.

#include <type_traits>

#include "core/error.h"
#include "core/json.h"
#include "dispatch/command.h"

namespace qv::dispatch {

template<typename Items>
OrderedJson array_of(const Items& items)
{
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(to_reply(item));
    return out;
}

// An operation's result as the page receives it: the record (a list as an array of
// records), or the error's text; a result without a value answers null.
template<typename T>
ArmResult reply(const Result<T>& r)
{
    if (!r)
        return err_text(r.error().message);
    if constexpr (std::is_void_v<T>)
        return OrderedJson(nullptr);
    else if constexpr (requires { r->begin(); })
        return array_of(*r);
    else
        return to_reply(*r);
}

} // namespace qv::dispatch
