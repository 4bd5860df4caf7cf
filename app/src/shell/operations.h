#pragma once
// The shell's own operations, by family: the state behind them (resources that pages hold by
// id: images, menus and their items, tray icons, and those of other libraries; the listeners
// they registered) and what every family's operations share.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/args.h"
#include "core/background_task.h"
#include "shell/shell.h"

namespace qv::shell {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// A menu or one of its items; children are resource ids.
struct MenuNode {
    MenuEntry entry; // its items are not used here
    std::optional<uint32_t> icon;
    std::vector<uint32_t> items;
};

struct Tray {
    std::string id;
    std::optional<uint32_t> icon;
    std::optional<uint32_t> menu;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<std::string> temp_dir;
    bool visible = true;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
};

using Resource = std::variant<Image, MenuNode, Tray, std::shared_ptr<Shell::HeldResource>>;

struct OperationState {
    std::mutex mutex;
    uint32_t next_id = 1;
    std::map<uint32_t, Resource> resources;
    // The menu set for the whole application, and per window label.
    std::optional<uint32_t> app_menu;
    std::map<std::string, uint32_t, std::less<>> window_menus;
    uint64_t next_listener = 1;
    // Work that answers later (programs run to their end, the updater's steps).
    TaskGroup tasks {"qv-shell-tasks"};
};

namespace operations {

// The caller's arguments and window, for one operation.
struct Call {
    const std::string& command;
    ArgDecoder args;
    const CommandCaller& caller;
};

using Answer = Result<OrderedJson>;
using Fn = std::function<Answer(Call&)>;

// What the operations of every family use: the shell, its resource table, and the way to add
// an operation that answers with its result. Operations keep a copy: it only refers to both.
class Family {
public:
    Family(Shell& shell, OperationState& state) : m_shell(&shell), m_state(&state) {}

    Shell& shell() const { return *m_shell; }
    OperationState& state() const { return *m_state; }

    void add(std::string_view name, Fn fn) const;
    // Answered from a background task of the shell, so that the lane goes on meanwhile.
    void add_in_background(std::string_view name, Fn fn) const;
    // A new resource id for `resource`.
    uint32_t keep(Resource resource) const;
    // Runs `fn` with the resource `rid` of type T under the lock, or fails.
    template<typename T, typename F>
    Answer with(uint32_t rid, F&& fn) const
    {
        std::lock_guard lock(m_state->mutex);
        auto it = m_state->resources.find(rid);
        if (it == m_state->resources.end() || !std::holds_alternative<T>(it->second))
            return failf("resource id {} is invalid", rid);
        return fn(std::get<T>(it->second));
    }
    // The window a call names with "label", else the caller's own.
    Result<std::shared_ptr<Window>> window_of(const Call& call) const;
    Result<WindowFacts> facts_of(const Call& call) const;

private:
    Shell* m_shell;
    OperationState* m_state;
};

Result<uint32_t> rid_of(const Call& call, std::string_view key = "rid");
Result<std::vector<std::string>> text_list(const Call& call, std::string_view key);
OrderedJson area_size(const Area& a);

// The families (operations.cpp, resource_operations.cpp, window_operations.cpp).
void add_app(const Family& family);
void add_events(const Family& family);
void add_paths(const Family& family);
void add_process_control(const Family& family);
void add_child_processes(const Family& family);
void add_images(const Family& family);
void add_resources(const Family& family);
void add_menus(const Family& family);
void add_trays(const Family& family);
void add_webviews(const Family& family);
void add_windows(const Family& family);

} // namespace operations
} // namespace qv::shell
