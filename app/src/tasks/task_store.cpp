/*
 * Reads, checks, converts and writes the task list and the sync state beside it. Loading tries a
 * fast strict reader first, then a full strict one that can word its complaint, and last a lenient
 * conversion of older layouts that is saved back at once. Saving renders the list directly as
 * text, with a slower JSON tree as the fallback, and replaces the file atomically. Loading and
 * saving tasks take no lock themselves, so callers keep a TaskFileHold across the whole cycle.
 */
#include "tasks/task_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <simdjson.h>

#include "tasks/data_dir.h"
#include "tasks/task_records.h"
#include "shell_config/shell_config.h"
#include "core/args.h"
#include "core/atomic_file.h"
#include "core/crypto.h"
#include "core/file_lock.h"
#include "core/json_fast.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::tasks {

namespace stdfs = std::filesystem;

const char* priority_name(Priority p)
{
    switch (p) {
    case Priority::Low:
        return "low";
    case Priority::High:
        return "high";
    case Priority::Medium:
        break;
    }
    return "medium";
}

// Lenient on purpose for command input and legacy files: "HIGH" gives high and "urgent" gives
// medium. The strict readers instead accept just the three exact lower-case names.
Priority parse_priority(const std::optional<std::string>& text)
{
    if (!text)
        return Priority::Medium;
    auto lower = text::ascii_lower(*text);
    if (lower == "high")
        return Priority::High;
    if (lower == "low")
        return Priority::Low;
    return Priority::Medium;
}

std::string now_iso8601(Clock& clock)
{
    // Division drops the milliseconds: 1700000000999 becomes 1700000000, written as
    // 2023-11-14T22:13:20+00:00.
    auto secs = static_cast<int64_t>(clock.epoch_ms() / 1000);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm {};
    // A time that cannot be converted, or a year past 9999 that would break the four-digit form,
    // gives the epoch instead.
    if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 > 9999)
        return "1970-01-01T00:00:00+00:00";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
}

// Uses the local zone while updated_at is in UTC, so around midnight the two may name different
// days.
std::string local_today(Clock& clock)
{
    std::time_t t = static_cast<std::time_t>(clock.epoch_ms() / 1000);
    std::tm tm {};
    localtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

namespace {

// Digits at text[i...]: 1 to max_digits of them, at least min_digits.
bool take_number(std::string_view text, size_t& i, size_t min_digits, size_t max_digits, int& out)
{
    size_t start = i;
    out = 0;
    while (i < text.size() && i - start < max_digits && text[i] >= '0' && text[i] <= '9')
        out = out * 10 + (text[i++] - '0');
    return i - start >= min_digits;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

// Takes one- or two-digit months and days and a year of one to four digits, with nothing before or
// after. "2024-3-5" passes; "12024-01-01" fails because the fifth digit stands where the dash must
// be.
bool is_calendar_date(std::string_view text)
{
    size_t i = 0;
    int y = 0, m = 0, d = 0;
    // The size test comes before text[i++], so a text that ends after the number is never read
    // past its end. The digit limits also keep the numbers far from overflow.
    if (!take_number(text, i, 1, 4, y) || i >= text.size() || text[i++] != '-')
        return false;
    if (!take_number(text, i, 1, 2, m) || i >= text.size() || text[i++] != '-')
        return false;
    if (!take_number(text, i, 1, 2, d) || i != text.size())
        return false;
    static constexpr std::array<int, 12> days { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (m < 1 || m > 12 || d < 1)
        return false;
    // February gets its extra day here: 2024-02-29 passes with a maximum of 29, while 1900-02-29
    // fails, as 1900 divides by 100 but not by 400.
    int max = days[static_cast<size_t>(m - 1)] + (m == 2 && is_leap(y) ? 1 : 0);
    return d <= max;
}

// A new task gets a random id and starts out not completed. The date is stored as given; task_add
// checks it beforehand.
Task Task::make(std::string name, std::string description, Priority priority, std::string date, Clock& clock)
{
    Task t;
    t.local_id = crypto::uuid_v4();
    t.name = std::move(name);
    t.description = std::move(description);
    t.priority = priority;
    t.date = std::move(date);
    t.updated_at = now_iso8601(clock);
    return t;
}

// An absent argument leaves its field alone, while an empty string is a value and overwrites. The
// time stamp moves even when no field was given, and local_id is not touched.
void Task::update(std::optional<std::string> new_name, std::optional<std::string> new_description, std::optional<Priority> new_priority,
                  std::optional<std::string> new_date, std::optional<bool> new_completed, Clock& clock)
{
    if (new_name)
        name = std::move(*new_name);
    if (new_description)
        description = std::move(*new_description);
    if (new_priority)
        priority = *new_priority;
    if (new_date)
        date = std::move(*new_date);
    if (new_completed)
        completed = *new_completed;
    updated_at = now_iso8601(clock);
}

// Gives an id only to a task that lacks one, so repeated calls return the same id. It neither
// stamps updated_at nor saves; the caller must save the list for a new id to last. The reference
// points into this task and ends with it.
const std::string& Task::ensure_local_id()
{
    if (!local_id)
        local_id = crypto::uuid_v4();
    return *local_id;
}

stdfs::path default_data_dir() { return tasks_data_dir(); }

stdfs::path default_tasks_path() { return default_data_dir() / "tasks.json"; }

namespace {

std::string type_error(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_kind(value), expected);
}

// Absent and null both come back as an empty optional, so a caller that must tell them apart has
// to look at the key again, as strict_task does for name and date.
Result<std::optional<std::string>> opt_string_field(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return fail(type_error(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

// Accepts an object only in the current layout. Wrong types are reported before missing fields,
// and unknown keys are ignored. An unknown priority such as "High" is an error here, which sends
// load_tasks on to the conversion, where the same text is read as high.
Result<Task> strict_task(const Json& obj)
{
    if (!obj.is_object())
        return fail(type_error(obj, "struct Task"));
    Task t;
    t.local_id = TRY(opt_string_field(obj, "local_id"));
    auto name = TRY(opt_string_field(obj, "name"));
    t.description = TRY(opt_string_field(obj, "description")).value_or("");
    std::optional<Priority> priority;
    if (auto it = obj.find("priority"); it != obj.end()) {
        if (!it->is_string())
            return fail(type_error(*it, "a string"));
        auto text = it->get<std::string>();
        if (text == "low")
            priority = Priority::Low;
        else if (text == "medium")
            priority = Priority::Medium;
        else if (text == "high")
            priority = Priority::High;
        else
            return failf("unknown variant `{}`, expected one of `low`, `medium`, `high`", text);
    }
    std::optional<bool> completed;
    if (auto it = obj.find("completed"); it != obj.end()) {
        if (!it->is_boolean())
            return fail(type_error(*it, "a boolean"));
        completed = it->get<bool>();
    }
    auto date = TRY(opt_string_field(obj, "date"));
    t.updated_at = TRY(opt_string_field(obj, "updated_at"));
    // A null for a required string is a type error, not an absence.
    for (const char* key : { "name", "date" })
        if (auto it = obj.find(key); it != obj.end() && it->is_null())
            return fail(type_error(*it, "a string"));
    if (!name)
        return fail("missing field `name`");
    if (!priority)
        return fail("missing field `priority`");
    if (!completed)
        return fail("missing field `completed`");
    if (!date)
        return fail("missing field `date`");
    t.name = std::move(*name);
    t.priority = *priority;
    t.completed = *completed;
    t.date = std::move(*date);
    return t;
}

// One bad entry fails the whole list, so no partly read list reaches the caller.
Result<TaskList> strict_list(std::string_view text)
{
    auto doc = TRY(parse_json_refusing_duplicates(text));
    if (!doc.is_array())
        return fail(type_error(doc, "a sequence"));
    TaskList out;
    out.reserve(doc.size());
    for (const auto& item : doc)
        out.push_back(TRY(strict_task(item)));
    return out;
}

// The strict read in one pass of the fast reader. Nothing when the text is anything but a
// plain strict list (a type, a variant, a missing field, a key given twice anywhere, or a
// text the fast reader refuses): the full read then words the complaint or converts the file.
namespace fast {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Objects with more keys than this are checked by the full read.
constexpr size_t KEYS_CHECKED_HERE = 32;

bool unique_keys(const element& e);

// Adds `key` to `seen`; false when it was there already or there are too many to check here.
bool first_sight(std::vector<std::string_view>& seen, std::string_view key)
{
    // The cap keeps this linear search short. An object may have 32 keys here; the 33rd returns
    // false, which is not a verdict on the file but only hands it to the full read.
    if (seen.size() >= KEYS_CHECKED_HERE || std::find(seen.begin(), seen.end(), key) != seen.end())
        return false;
    seen.push_back(key);
    return true;
}

// Walks arrays and objects to any depth. Each object starts its own list of seen keys, so the same
// key in two different objects is no duplicate.
bool unique_keys(const element& e)
{
    if (e.type() == element_type::ARRAY) {
        simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto item : array)
            if (!unique_keys(item))
                return false;
        return true;
    }
    if (e.type() != element_type::OBJECT)
        return true;
    std::vector<std::string_view> seen;
    simdjson::dom::object object = e.get_object().value_unsafe();
    for (auto field : object)
        if (!first_sight(seen, field.key) || !unique_keys(field.value))
            return false;
    return true;
}

// A string, or absent for a null where `nullable`.
bool read_text(const element& v, bool nullable, std::optional<std::string>& out)
{
    if (v.type() == element_type::NULL_VALUE && nullable) {
        out.reset();
        return true;
    }
    if (v.type() != element_type::STRING)
        return false;
    // The text is copied into a string of its own, so the task does not depend on the parsed
    // document.
    std::string_view text = v.get_string().value_unsafe();
    out = std::string(text);
    return true;
}

std::optional<Task> task(const element& e)
{
    if (e.type() != element_type::OBJECT)
        return std::nullopt;
    // One bit per known key, gathered in `present`, serves both to spot a repeated key and to
    // check the required ones at the end.
    enum : unsigned { LOCAL_ID = 1, NAME = 2, DESCRIPTION = 4, PRIORITY = 8, COMPLETED = 16, DATE = 32, UPDATED_AT = 64 };
    static constexpr std::pair<std::string_view, unsigned> KEYS[] = {
        { "local_id", LOCAL_ID }, { "name", NAME }, { "description", DESCRIPTION }, { "priority", PRIORITY },
        { "completed", COMPLETED }, { "date", DATE }, { "updated_at", UPDATED_AT },
    };
    Task t;
    std::optional<std::string> name, description, date;
    unsigned present = 0;
    std::vector<std::string_view> others;
    simdjson::dom::object object = e.get_object().value_unsafe();
    for (auto field : object) {
        unsigned bit = 0;
        for (const auto& [key, b] : KEYS)
            if (field.key == key)
                bit = b;
        if (!bit) {
            // Unknown keys are skipped, but their names and nested values are still checked for
            // duplicates, since the full read refuses a duplicate anywhere. Known keys need no
            // such descent because they accept only plain values.
            if (!first_sight(others, field.key) || !unique_keys(field.value))
                return std::nullopt;
            continue;
        }
        if (present & bit)
            return std::nullopt;
        present |= bit;
        const element& v = field.value;
        bool ok = true;
        switch (bit) {
        case LOCAL_ID:
            ok = read_text(v, true, t.local_id);
            break;
        case NAME:
            ok = read_text(v, false, name);
            break;
        case DESCRIPTION:
            ok = read_text(v, true, description);
            break;
        case DATE:
            ok = read_text(v, false, date);
            break;
        case UPDATED_AT:
            ok = read_text(v, true, t.updated_at);
            break;
        case COMPLETED:
            ok = v.type() == element_type::BOOL;
            if (ok) {
                bool value = v.get_bool().value_unsafe();
                t.completed = value;
            }
            break;
        case PRIORITY: {
            std::string_view text;
            if (v.type() == element_type::STRING)
                text = v.get_string().value_unsafe();
            // A priority that is not a string leaves `text` empty and fails here. The medium that
            // the next line then assigns does no harm, as the task is dropped.
            ok = text == "low" || text == "medium" || text == "high";
            t.priority = text == "low" ? Priority::Low : text == "high" ? Priority::High : Priority::Medium;
            break;
        }
        }
        if (!ok)
            return std::nullopt;
    }
    // The required bits add up to 58 (2 + 8 + 16 + 32). A task without a date has at most 26 of
    // them and is refused. Passing this test also means name and date hold values, which the
    // dereferences below rely on.
    if ((present & (NAME | PRIORITY | COMPLETED | DATE)) != (NAME | PRIORITY | COMPLETED | DATE))
        return std::nullopt;
    t.name = std::move(*name);
    t.description = std::move(description).value_or("");
    t.date = std::move(*date);
    return t;
}

std::optional<TaskList> strict_list(std::string_view text)
{
    // Set only once every entry has been read; any early return leaves it empty, so the caller
    // gets the full list or nothing. An empty array gives an empty list, which is a success.
    std::optional<TaskList> out;
    visit_json(text, [&](const element& root) {
        if (root.type() != element_type::ARRAY)
            return;
        simdjson::dom::array array = root.get_array().value_unsafe();
        TaskList list;
        list.reserve(array.size());
        for (auto item : array) {
            auto t = task(item);
            if (!t)
                return;
            list.push_back(std::move(*t));
        }
        out = std::move(list);
    });
    return out;
}

} // namespace fast

// Replaces the message with the outer one but keeps the cause's code and os_error, so callers can
// still tell what kind of failure it was.
Error chained(std::string outer, const Error& cause)
{
    Error e(std::move(outer), cause.code);
    e.os_error = cause.os_error;
    return e;
}

// One lock for the whole process, not one per path, so holds on different task files also wait for
// each other. It is not recursive: code that already has a hold must not take another on the same
// thread.
std::mutex& task_threads()
{
    static std::mutex lock;
    return lock;
}

// The task folder holds the task token and the run folders with their tokens: private.
Result<void> ensure_task_dir(const stdfs::path& dir)
{
    // A bare file name has an empty parent, meaning the current directory, so there is nothing to
    // create.
    if (dir.empty())
        return {};
    if (auto made = fs::ensure_dir(dir, fs::PRIVATE_DIR_MODE); !made)
        return std::unexpected(chained(fmt::format("creating parent dir {}", dir.string()), made.error()));
    return {};
}

} // namespace

Result<TaskFileHold> TaskFileHold::take(const stdfs::path& tasks_path, bool create)
{
    // The in-process lock is taken before the file lock, and the hold's members are destroyed in
    // reverse order, so the file lock is released first.
    std::unique_lock threads(task_threads());
    auto dir = tasks_path.parent_path();
    if (create) {
        TRY(ensure_task_dir(dir));
    } else {
        std::error_code ec;
        // The default FileLock is not held, and that is how folder_missing() recognises this case.
        // The link itself is examined, not its target, so a dangling link counts as present and
        // goes on to the locking below.
        if (!dir.empty() && !stdfs::exists(stdfs::symlink_status(dir, ec)))
            return TaskFileHold(std::move(threads), fs::FileLock());
    }
    auto processes = fs::FileLock::acquire(tasks_path);
    if (!processes)
        return std::unexpected(chained(fmt::format("locking {}", tasks_path.string()), processes.error()));
    return TaskFileHold(std::move(threads), std::move(*processes));
}

// Covers the two fixed names only; leftovers of a task file with another name are not looked for.
size_t remove_stale_temporaries(const stdfs::path& dir)
{
    return fs::remove_stale_temporaries_of(dir / "tasks.json") + fs::remove_stale_temporaries_of(dir / "sync_state.json");
}

// Must run under a TaskFileHold, because a file in an older layout is rewritten from here. A
// missing or blank file is an empty list, while unreadable or invalid UTF-8 content is an error
// and leaves the file as it is.
Result<TaskList> load_tasks(const stdfs::path& path, Clock& clock)
{
    std::error_code ec;
    if (!stdfs::exists(stdfs::status(path, ec)))
        return TaskList {};
    // Only a regular file: a FIFO planted at the name must not hold the command waiting.
    auto text = fs::read_regular_file(path);
    // A text the fast reader takes whole is UTF-8 and not blank.
    if (text)
        if (auto list = fast::strict_list(*text))
            return std::move(*list);
    if (!text || !utf8::is_valid(*text))
        return failf("Failed to read {}", path.string());
    if (text::is_blank(*text))
        return TaskList {};
    auto strict = strict_list(*text);
    if (strict)
        return strict;
    // Reached when the strict read fails for whatever reason. If the text is at least a JSON
    // array, every entry is converted, including those already in the current layout, and all get
    // a new updated_at. The strict reader's message is the one reported if this fails too.
    auto loose = parse_json(*text);
    if (!loose || !loose->is_array())
        return failf("Failed to parse {}: {} (and migration also failed)", path.string(), strict.error().message);
    TaskList migrated;
    migrated.reserve(loose->size());
    for (const auto& item : *loose)
        migrated.push_back(migrate_legacy_task(item, clock));
    // The conversion drops whatever the old layout held beyond the task fields.
    TRY(fs::keep_previous_copy(path, *text));
    // Saved only after the copy of the old text succeeded; in the other order a failed copy would
    // lose the dropped data for good.
    TRY(save_tasks(path, migrated));
    return migrated;
}

namespace {

// The layout dump_pretty gives the list's tree, written straight; false when a text is not
// UTF-8 (the tree's dump replaces what is invalid).
bool render_direct(const TaskList& tasks, std::string& out)
{
    out.reserve(tasks.size() * 256);
    out += '[';
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Task& t = tasks[i];
        out += i ? ",\n  {" : "\n  {";
        bool first = true;
        // Writes the comma before each key except the first, so it works whether or not local_id
        // is there. Keys are written unescaped and must follow the order declared in TaskSummary,
        // or the two renderings would differ.
        auto key = [&](std::string_view name) {
            out += first ? "\n    \"" : ",\n    \"";
            first = false;
            out += name;
            out += "\": ";
        };
        auto text = [&](std::string_view name, std::string_view value) {
            key(name);
            return append_json_string(out, value);
        };
        if (t.local_id && !text("local_id", *t.local_id))
            return false;
        if (!text("name", t.name) || !text("description", t.description) || !text("priority", priority_name(t.priority)))
            return false;
        key("completed");
        out += t.completed ? "true" : "false";
        if (!text("date", t.date) || (t.updated_at && !text("updated_at", *t.updated_at)))
            return false;
        out += "\n  }";
    }
    out += tasks.empty() ? "]" : "\n]";
    return true;
}

} // namespace

std::string render_tasks(const TaskList& tasks)
{
    std::string out;
    // A failed attempt may leave half a list in `out`, so the fallback starts from a new tree.
    // Both ways leave out an empty local_id or updated_at.
    if (render_direct(tasks, out))
        return out;
    OrderedJson arr = OrderedJson::array();
    for (const auto& t : tasks)
        arr.push_back(to_body(summary_of(t)));
    return dump_pretty(arr);
}

// Creates the folder if needed, then replaces the file in one step. It takes no lock, so the
// caller must already have the hold that covered the read.
Result<void> save_tasks(const stdfs::path& path, const TaskList& tasks)
{
    TRY(ensure_task_dir(path.parent_path()));
    auto text = render_tasks(tasks);
    if (auto wrote = fs::write_file_atomic(path, text); !wrote)
        return std::unexpected(chained(fmt::format("writing {}", path.string()), wrote.error()));
    return {};
}

// For "/data/tasks.json" this is "/data". For "tasks.json" it is the empty path, which places the
// neighbouring files in the current directory.
stdfs::path tasks_dir_for(const stdfs::path& tasks_path)
{
    // The root and the empty path have no parent; a bare file name has the empty parent.
    if (tasks_path.empty() || !tasks_path.has_relative_path())
        return default_data_dir();
    return tasks_path.parent_path();
}

stdfs::path sync_state_path_for(const stdfs::path& tasks_path) { return tasks_dir_for(tasks_path) / "sync_state.json"; }

Result<SyncState> load_sync_state_for(const stdfs::path& tasks_path)
{
    auto path = sync_state_path_for(tasks_path);
    std::error_code ec;
    // Looks at the link itself, so a dangling link ends in a read error instead of passing for a
    // state that was never written.
    if (!stdfs::exists(stdfs::symlink_status(path, ec)))
        return SyncState {};
    auto text = fs::read_regular_file(path);
    if (!text || !utf8::is_valid(*text))
        return failf("reading sync state from {}", path.string());
    if (text::is_blank(*text))
        return SyncState {};
    auto doc = parse_json_refusing_duplicates(*text);
    // Parse errors and decoding errors end in the same message below; the detail is not passed on.
    auto state = doc ? read_record<SyncState>(*doc) : std::unexpected(doc.error());
    if (!state)
        return fail("decoding sync_state.json");
    return state;
}

Result<void> save_sync_state_for(const stdfs::path& tasks_path, const SyncState& state)
{
    auto path = sync_state_path_for(tasks_path);
    if (auto parent = path.parent_path(); !parent.empty())
        TRY(fs::ensure_dir(parent, fs::PRIVATE_DIR_MODE));
    // Uses the locking writer because the hold on the task file does not cover this one.
    if (auto wrote = fs::write_file_atomic_locked(path, dump_pretty(OrderedJson(state)), 0644); !wrote)
        return std::unexpected(chained(fmt::format("writing sync state to {}", path.string()), wrote.error()));
    return {};
}

// Never fails: whatever cannot be used gets a default. An entry that is just the number 5 becomes
// a medium "Untitled task" with a random id, an empty description and today's date.
Task migrate_legacy_task(const Json& value, Clock& clock)
{
    // Returns a pointer into `value`, without a copy, or null when the entry is no object or the
    // key is absent or not a string.
    auto str = [&](const char* key) -> const std::string* {
        if (!value.is_object())
            return nullptr;
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    Task t;
    if (auto* lid = str("local_id")) {
        t.local_id = *lid;
    } else if (value.is_object() && value.contains("id") && value["id"].is_string()) {
        t.local_id = value["id"].get<std::string>();
    } else if (value.is_object() && value.contains("id") && value["id"].is_number()) {
        // A numeric id is kept as its JSON text, so 7 becomes "7" and the task stays recognisable
        // after the conversion.
        t.local_id = value["id"].dump();
    } else {
        t.local_id = crypto::uuid_v4();
    }
    t.description = str("description") ? *str("description") : "";
    if (auto* name = str("name")) {
        t.name = *name;
    } else {
        // Without a name, the first line of the description serves: "Buy milk\r\nsoon" gives "Buy
        // milk". The view points into t.description, which must not change before the name is
        // copied out.
        std::string_view first = t.description;
        if (auto nl = first.find('\n'); nl != std::string_view::npos) {
            first = first.substr(0, nl);
            if (!first.empty() && first.back() == '\r')
                first.remove_suffix(1);
        }
        auto trimmed = text::trim_white_space(first);
        if (!trimmed.empty())
            t.name = std::string(trimmed);
        else if (auto* time = str("time"))
            t.name = *time;
        else
            t.name = "Untitled task";
    }
    t.completed = value.is_object() && value.contains("completed") && value["completed"].is_boolean() && value["completed"].get<bool>();
    if (auto* date = str("date"); date && is_calendar_date(*date)) {
        t.date = *date;
    } else if (auto* time = str("time");
               time && text::cut_utf8(*time, 10).size() == 10
               && is_calendar_date(std::string_view(*time).substr(0, 10))) {
        t.date = time->substr(0, 10);
    } else {
        t.date = local_today(clock);
    }
    auto* prio = str("priority");
    t.priority = parse_priority(prio ? std::optional<std::string>(*prio) : std::nullopt);
    t.updated_at = now_iso8601(clock);
    return t;
}

} // namespace qv::tasks
