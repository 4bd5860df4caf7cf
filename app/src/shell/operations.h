#pragma once
// The state behind the shell's own operations: resources that pages hold by id (images,
// menus and their items, tray icons) and the listeners they registered.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

struct Shell::Operations {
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

} // namespace qv::shell
