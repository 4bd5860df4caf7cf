// The local trial's account: what a newcomer finds in the marketplace, the calendar and the
// task list, and the module packages it downloads; and the file that keeps what it holds.

#include "support/fake_cloud/trial.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <httplib.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/utf8.h"
#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {
namespace {

    // Fills a fake cloud with a small working account and keeps its state in a file. trial_routes
    // switches the agent clock to real time, registers marketplace handlers, and adds sample
    // events and tasks. MODULES is the fixed catalogue, and a shared set of installed ids decides
    // what the lists show and which tools run. keep_state loads an earlier state and from then on
    // saves after changes. Call it after trial_routes, as the samples would otherwise be added on
    // top of the restored data.
    struct TrialModule {
        const char* id;
        const char* name;
        const char* description;
        const char* icon;
        const char* tool;
        const char* tool_description;
        const char* package; // file name under the packages folder, or empty
    };

    // The lists show modules in this order. A new entry also needs its own branch in run_tool,
    // which treats any tool other than count_words as title casing.
    constexpr TrialModule MODULES[] = {
        { "word-counter", "Word Counter", "Counts the words, lines and characters of a text.", "🔢", "count_words",
            "Counts the words of the text you give it", "word-counter-1.0.0.tar.gz" },
        { "title-case", "Title Case", "Turns a line of text into Title Case.", "🔠", "title_case",
            "Capitalises every word", "" },
    };

    // Gives a pointer into the constant table, which stays valid, or nullptr for an unknown or
    // empty id.
    const TrialModule* find_module(std::string_view id)
    {
        for (const auto& m : MODULES)
            if (id == m.id)
                return &m;
        return nullptr;
    }

    struct Installed {
        std::mutex mutex;
        std::set<std::string> ids;

        // Takes the lock itself, so it must not be called with `mutex` held, since a std::mutex
        // can't be locked twice by one thread. The install handler therefore works on `ids`
        // directly.
        bool has(const std::string& id)
        {
            std::lock_guard lock(mutex);
            return ids.contains(id);
        }
    };

    // Builds one catalogue record, in the same shape for the marketplace and the installed list.
    // Each tool gets the same form: a single required text field.
    nlohmann::json entry(const TrialModule& m, bool installed, const std::string& base_url)
    {
        nlohmann::json schema = { { "type", "object" },
            { "properties",
                { { "text",
                    { { "type", "string" }, { "title", "Text" }, { "description", "The text to work on" } } } } },
            { "required", { "text" } } };
        nlohmann::json e = { { "module_id", m.id }, { "name", m.name }, { "description", m.description },
            { "publisher", "Quorvane trial" }, { "version", "1.0.0" }, { "category", "Writing" }, { "icon", m.icon },
            { "installed", installed }, { "download_count", 12 },
            { "client_manifest",
                { { "name", m.name }, { "version", "1.0.0" },
                    { "tools",
                        { { { "name", m.tool }, { "description", m.tool_description },
                            { "form_schema", schema } } } } } } };
        // An empty package name means there is nothing to download, and the key is left out. For
        // the Word Counter the link ends in "/downloads/word-counter-1.0.0.tar.gz", which the
        // download route below answers.
        if (*m.package)
            e["download_url"] = base_url + "/downloads/" + m.package;
        return e;
    }

    // What a tool run answers: the tool's real result, in the fenced form the cloud gives.
    std::optional<nlohmann::json> run_tool(const TrialModule& m, const std::string& tool, const std::string& text)
    {
        // A module runs only its own tool; the run route turns nullopt into a 422.
        if (tool != m.tool)
            return std::nullopt;
        if (tool == "count_words") {
            std::istringstream in(text);
            // Reading strings from the stream skips any run of whitespace, so "two  words" counts
            // as 2 and an empty text as 0.
            auto words = std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
            return nlohmann::json { { "words", words }, { "characters", text.size() } };
        }
        std::string out = text;
        bool start = true;
        for (char& c : out) {
            // Only a to z are changed, so the bytes of other UTF-8 letters pass through untouched.
            // `start` still describes the previous character here and is updated afterwards. A
            // hyphen starts no word: "hello big-world" becomes "Hello Big-world".
            if (c >= 'a' && c <= 'z' && start)
                c = static_cast<char>(c - 'a' + 'A');
            start = c == ' ' || c == '\t' || c == '\n';
        }
        return nlohmann::json { { "text", out } };
    }

    void marketplace(FakeCloud& cloud, const std::filesystem::path& packages)
    {
        auto installed = std::make_shared<Installed>();
        cloud.keep(
            "trial_modules",
            [installed] {
                std::lock_guard lock(installed->mutex);
                return nlohmann::json(installed->ids);
            },
            [installed](const nlohmann::json& saved) {
                // Converted before the lock, so a malformed list throws and leaves the set alone.
                // Ids that aren't in MODULES are accepted but show up nowhere, as the lists and
                // the run route go by the catalogue.
                auto ids = saved.get<std::set<std::string>>();
                std::lock_guard lock(installed->mutex);
                installed->ids = std::move(ids);
            });
        // The address is read once and copied into the handlers, so the cloud must already have
        // its final one.
        std::string base = cloud.base_url();
        // This and the routes below overlap those of modules_routes and win only when they are
        // added later.
        cloud.on("GET", "/v1/categories",
            Reply::json(200,
                { { "categories",
                    { { { "id", "Writing" }, { "name", "Writing" }, { "count", std::size(MODULES) } } } } }));
        cloud.on("GET", "/v1/marketplace/modules", [installed, base](const RecordedRequest&) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& m : MODULES)
                list.push_back(entry(m, installed->has(m.id), base));
            return Reply::json(200, { { "modules", list } });
        });
        cloud.on("GET", "/v1/modules/installed", [installed, base](const RecordedRequest&) {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& m : MODULES)
                if (installed->has(m.id))
                    list.push_back(entry(m, true, base));
            return Reply::json(200, { { "modules", list } });
        });
        // Registers the two routes with one handler body; `install` is captured by value, so each
        // handler keeps its own.
        for (bool install : { true, false }) {
            cloud.on("POST", install ? "/v1/modules/install" : "/v1/modules/uninstall",
                [installed, install](const RecordedRequest& req) {
                    auto body = req.json();
                    std::string id = body.is_object() ? body.value("module_id", "") : "";
                    // A body without module_id leaves `id` empty, which matches no module and ends
                    // in this 404 too.
                    if (!find_module(id))
                        return Reply::json(404, { { "detail", "no such module: " + id } });
                    std::lock_guard lock(installed->mutex);
                    // Inserting into or erasing from a set can be repeated, so installing twice,
                    // or uninstalling what isn't installed, still answers ok.
                    if (install)
                        installed->ids.insert(id);
                    else
                        installed->ids.erase(id);
                    return Reply::json(200, { { "ok", true }, { "module_id", id } });
                });
        }
        cloud.on("POST", "/v1/modules/{id}/run", [installed](const RecordedRequest& req) {
            auto parts = segments(req.path);
            // "/v1/modules/word-counter/run" splits into "", "v1", "modules", "word-counter" and
            // "run", so the id is the last part but one.
            std::string id = parts.size() >= 2 ? parts[parts.size() - 2] : "";
            const TrialModule* m = find_module(id);
            if (!m || !installed->has(id))
                return Reply::json(404, { { "detail", fmt::format("module {} is not installed", id) } });
            auto body = req.json();
            std::string tool = body.is_object() ? body.value("tool", "") : "";
            const auto inputs = body.is_object() && body.contains("inputs") ? body["inputs"] : nlohmann::json::object();
            // A text that is missing or no string is run as an empty one, not refused.
            std::string text = inputs.is_object() && inputs.contains("text") && inputs["text"].is_string()
                ? inputs["text"].get<std::string>()
                : "";
            auto result = run_tool(*m, tool, text);
            if (!result)
                return Reply::json(422, { { "error", "unknown tool: " + tool } });
            return Reply::json(200,
                { { "outputs", "```json\n" + result->dump() + "\n```" }, { "duration_ms", 3 }, { "module_id", id },
                    { "tool", tool }, { "run_id", 1 } });
        });
        cloud.on("GET", "/downloads/{file}", [packages](const RecordedRequest& req) {
            std::string file = segments(req.path).back();
            bool known = false;
            // The name must equal a listed package exactly. It is already decoded, so it may hold
            // slashes from "%2F", and such a name matches none. An empty name would match the
            // module that has no package, which is why file.empty() is tested as well.
            for (const auto& m : MODULES)
                known = known || file == m.package;
            std::ifstream in(packages / file, std::ios::binary);
            if (!known || file.empty() || !in)
                return Reply::text(404, "not found\n");
            Reply r;
            r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            r.content_type = "application/gzip";
            return r;
        });
    }

    // Today's and tomorrow's date in UTC, "YYYY-MM-DD".
    std::string day(int offset)
    {
        // Rounding down to whole days first gives midnight UTC, so the offset moves by calendar
        // days: at 23:50 on 31 May, offset 1 gives 1 June.
        auto t = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(offset);
        return fmt::format("{:%F}", std::chrono::time_point_cast<std::chrono::seconds>(t));
    }

    // Puts the samples in through the same methods the tests use. The events carry no id, so each
    // takes the store's next one, and their calendar_id of 1 points to the "Personal" calendar set
    // first.
    void calendar(FakeCloud& cloud)
    {
        cloud.set_calendars(nlohmann::json::array(
            { { { "id", 1 }, { "name", "Personal" }, { "color", "#3b82f6" }, { "is_default", true } } }));
        cloud.set_categories(nlohmann::json::array({ { { "id", 1 }, { "name", "Work" }, { "color", "#f59e0b" } } }));
        struct Event {
            int day;
            const char* start;
            const char* end;
            const char* title;
        };
        for (auto [d, start, end, title] : { Event { 0, "09:30", "10:00", "Team stand-up" },
                 Event { 0, "13:00", "14:00", "Lunch with Sam" }, Event { 1, "15:00", "16:30", "Plan the week" } }) {
            // Date and time are joined without an offset, as in "...T09:30:00"; tz_name says which
            // zone is meant.
            cloud.add_calendar_event({ { "title", title }, { "start_at", fmt::format("{}T{}:00", day(d), start) },
                { "end_at", fmt::format("{}T{}:00", day(d), end) }, { "tz_name", "UTC" }, { "calendar_id", 1 } });
        }
    }

    // The tasks go in through the cloud's own task route, so they are stored as any device's are.
    void tasks(FakeCloud& cloud)
    {
        // These are real HTTP requests to the cloud itself, so it must already be serving when
        // trial_routes runs.
        httplib::Client client(cloud.base_url());
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        client.enable_server_certificate_verification(false); // its own test certificate
#endif
        httplib::Headers auth = { { "Authorization", std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN } };
        struct Task {
            const char* id;
            const char* name;
            const char* priority;
        };
        for (auto [id, name, priority] : { Task { "trial-task-1", "Try the Marketplace: install Word Counter", "high" },
                 Task { "trial-task-2", "Run a command in the Terminal", "medium" } }) {
            // The route sets local_id from the path and its own updated_at, whatever is sent here.
            // The fixed ids mean that a repeated PUT replaces the task and doesn't add a second
            // one.
            nlohmann::json body
                = { { "local_id", id }, { "name", name }, { "description", "" }, { "priority", priority },
                      { "completed", false }, { "date", day(0) }, { "updated_at", "2000-01-01T00:00:00+00:00" } };
            client.Put(fmt::format("/v1/tasks/{}", id), auth, body.dump(), "application/json");
        }
    }

} // namespace

void trial_routes(FakeCloud& cloud, const std::filesystem::path& packages)
{
    // A run started now has run for seconds, not since the fixed times of the tests.
    cloud.state<AgentClock>()->real = true;
    marketplace(cloud, packages);
    calendar(cloud);
    tasks(cloud);
}

// Returns an empty text when there is nothing to tell, a message for the user when an unreadable
// file was set aside, and an error only if that file couldn't be moved.
Result<std::string> keep_state(FakeCloud& cloud, const std::filesystem::path& file, std::ostream& log)
{
    std::string said;
    std::error_code ec;
    // With `ec`, a failed check doesn't throw and counts as no file. A missing file is the normal
    // first start.
    if (std::filesystem::exists(file, ec)) {
        // The lambda gathers every failure to read, parse or restore in `restored`, so a bad file
        // leads to the renaming below and doesn't end keep_state at once.
        auto restored = [&]() -> Result<void> {
            auto text = TRY(qv::fs::read_file(file));
            if (!utf8::is_valid(text))
                return fail("it is not UTF-8");
            auto doc = TRY(parse_json(text));
            return cloud.restore_state(doc);
        }();
        if (!restored) {
            auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                             .count();
            auto aside = file;
            aside += fmt::format(".broken-{}", stamp);
            // Looks for a free name, because a rename can replace an existing file:
            // "state.json.broken-1000" is tried first, then "state.json.broken-1000-2", "-3" and
            // so on.
            for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
                aside = file;
                aside += fmt::format(".broken-{}-{}", stamp, n);
            }
            std::filesystem::rename(file, aside, ec);
            // Returning here leaves the observer unset, so the file that couldn't be moved isn't
            // overwritten by the next save.
            if (ec)
                return failf("{} cannot be read ({}) nor moved aside: {}", file.string(), restored.error().message,
                    ec.message());
            said = fmt::format("{} could not be read ({}); it is kept as {}, and the trial starts afresh", file.string(),
                restored.error().message, aside.string());
        }
    }
    // One write at a time (the cloud calls this so), each of the whole state.
    cloud.set_change_observer([&cloud, file, &log] {
        // A failed save is only logged and the cloud carries on. The observer holds `cloud` and
        // `log` by reference, so both must outlive it, while `file` is its own copy.
        if (auto saved = qv::fs::write_file_atomic(file, cloud.saved_state().dump(2), qv::fs::PRIVATE_FILE_MODE);
            !saved)
            log << "qv-fake-cloud: could not save " << file.string() << ": " << saved.error().message << std::endl;
    });
    return said;
}

} // namespace qv::testing::fake_cloud
