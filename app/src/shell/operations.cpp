// The shell operations that the access table grants to pages: the core families (application
// facts, events, images, menus, paths, resources, tray, web-view and window queries), process
// exit and restart, and scoped program execution. Each answers through the command bridge
// after the access check; arguments are decoded with the dispatcher's texts.

#include <csignal>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell_config/launcher_scope.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "shell_config/shell_operations.h"
#include "core/args.h"
#include "core/env.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/thread.h"
#include "shell/operations.h"

namespace qv::shell {

namespace {

// The caller's arguments and window, for one operation.
struct Call {
    const std::string& command;
    ArgDecoder args;
    const CommandCaller& caller;
};

using Answer = Result<OrderedJson>;
using Fn = std::function<Answer(Call&)>;

Result<uint32_t> rid_of(const Call& call, std::string_view key = "rid") { return call.args.u32(key); }

Result<std::vector<std::string>> text_list(const Call& call, std::string_view key)
{
    auto raw = TRY(call.args.raw(key));
    if (!raw->is_array())
        return std::unexpected(call.args.wrap(key, fmt::format("invalid type: {}, expected a sequence", describe_json_kind(*raw))));
    std::vector<std::string> out;
    for (const auto& item : *raw) {
        if (!item.is_string())
            return std::unexpected(call.args.wrap(key, fmt::format("invalid type: {}, expected a string", describe_json_kind(item))));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<uint8_t>> byte_list(const Call& call, std::string_view key)
{
    auto raw = TRY(call.args.raw(key));
    if (!raw->is_array())
        return std::unexpected(call.args.wrap(key, fmt::format("invalid type: {}, expected a sequence", describe_json_kind(*raw))));
    std::vector<uint8_t> out;
    out.reserve(raw->size());
    for (const auto& item : *raw) {
        if (!item.is_number_integer() || item.get<int64_t>() < 0 || item.get<int64_t>() > 255)
            return std::unexpected(call.args.wrap(key, fmt::format("invalid value: {}, expected u8", describe_json_kind(item))));
        out.push_back(static_cast<uint8_t>(item.get<int64_t>()));
    }
    return out;
}

OrderedJson area_position(const Area& a) { return {{"x", a.x}, {"y", a.y}}; }
OrderedJson area_size(const Area& a) { return {{"width", a.width}, {"height", a.height}}; }

OrderedJson monitor_json(const Monitor& m)
{
    return {{"name", m.name},
            {"position", area_position(m.area)},
            {"size", area_size(m.area)},
            {"workArea", {{"position", area_position(m.work_area)}, {"size", area_size(m.work_area)}}},
            {"scaleFactor", m.scale_factor}};
}

OrderedJson optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : OrderedJson(nullptr); }

// Decodes a PNG, JPEG or other image the system's loader reads into RGBA.
Result<Image> decode_image(const uint8_t* data, size_t size)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, data, size, &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!ok) {
        std::string text = error ? error->message : "cannot decode the image";
        g_clear_error(&error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail(text);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
    g_object_unref(loader);
    if (!pixbuf)
        return fail("cannot decode the image");
    Image image;
    image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.reserve(size_t(image.width) * image.height * 4);
    for (uint32_t y = 0; y < image.height; ++y)
        image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + size_t(image.width) * 4);
    g_object_unref(pixbuf);
    return image;
}

// The well-known directories by name, after the desktop's base-directory rules.
Result<std::filesystem::path> well_known_dir(std::string_view name, const std::filesystem::path& resources)
{
    auto home_text = paths::home_nonblank();
    if (!home_text)
        return fail("unknown path: the home directory is not known");
    std::filesystem::path home(*home_text);
    auto xdg = [&](const char* var, const char* fallback) {
        auto set = env::get_nonblank(var);
        if (set && std::filesystem::path(*set).is_absolute())
            return std::filesystem::path(*set);
        return home / fallback;
    };
    const std::string id(shell_config::IDENTIFIER);
    if (name == "home")
        return home;
    if (name == "data" || name == "local_data")
        return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "config")
        return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "cache")
        return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "app_data" || name == "app_local_data")
        return xdg("XDG_DATA_HOME", ".local/share") / id;
    if (name == "app_config")
        return xdg("XDG_CONFIG_HOME", ".config") / id;
    if (name == "app_cache")
        return xdg("XDG_CACHE_HOME", ".cache") / id;
    if (name == "app_log")
        return xdg("XDG_DATA_HOME", ".local/share") / id / "logs";
    if (name == "resource")
        return resources;
    if (name == "temp")
        return std::filesystem::temp_directory_path();
    if (name == "runtime") {
        if (auto run = env::get_nonblank("XDG_RUNTIME_DIR"))
            return std::filesystem::path(*run);
        return fail("unknown path: the runtime directory is not set");
    }
    struct UserDir {
        std::string_view name;
        const char* folder;
    };
    constexpr UserDir USER_DIRS[] = {{"desktop", "Desktop"}, {"document", "Documents"}, {"download", "Downloads"},
                                     {"picture", "Pictures"}, {"audio", "Music"},        {"video", "Videos"},
                                     {"public", "Public"},    {"template", "Templates"}};
    for (const auto& dir : USER_DIRS)
        if (name == dir.name)
            return home / dir.folder;
    return failf("unknown path: no directory named {}", name);
}

std::string lexical(const std::filesystem::path& p)
{
    auto out = p.lexically_normal().string();
    if (out.size() > 1 && out.ends_with('/'))
        out.pop_back();
    return out.empty() ? "." : out;
}

} // namespace

void Shell::add_operations()
{
    m_operations = std::make_unique<Operations>();
    Operations& ops = *m_operations;

    auto add = [this](std::string_view name, Fn fn) {
        add_operation(name, bridge::Handler([fn = std::move(fn)](const std::string& command, Json args,
                                                                                        const CommandCaller& caller, CommandReply reply) {
                                    Call call {command, ArgDecoder(command, args), caller};
                                    auto answer = fn(call);
                                    if (answer)
                                        reply(std::move(*answer));
                                    else
                                        reply(std::unexpected(OrderedJson(answer.error().message)));
                                }));
    };
    // A new resource id for `resource`.
    auto keep = [&ops](Resource resource) {
        std::lock_guard lock(ops.mutex);
        uint32_t id = ops.next_id++;
        ops.resources.emplace(id, std::move(resource));
        return id;
    };
    // The resource `rid` of type T, under the lock, or the error.
    auto with = [&ops]<typename T>(uint32_t rid, auto&& fn) -> Answer {
        std::lock_guard lock(ops.mutex);
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<T>(it->second))
            return failf("resource id {} is invalid", rid);
        return fn(std::get<T>(it->second));
    };
    // The window a call names with "label", else the caller's own.
    auto window_of = [this](const Call& call) -> Result<std::shared_ptr<Window>> {
        auto label = TRY(call.args.opt_text("label")).value_or(call.caller.window_label);
        auto win = window(label);
        if (!win)
            return failf("window not found: {}", label);
        return win;
    };
    auto facts_of = [window_of](const Call& call) -> Result<WindowFacts> {
        auto win = TRY(window_of(call));
        return win->facts();
    };

    // --- application facts -----------------------------------------------------------
    add("app.version", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::VERSION)); });
    add("app.name", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::PRODUCT_NAME)); });
    // The shell is built with the application: one version for both.
    add("app.shell_version", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::VERSION)); });
    add("app.identifier", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::IDENTIFIER)); });
    // Only a packaged image says how it was bundled; a build tree is no bundle.
    add("app.bundle_type", [](Call&) -> Answer {
        if (env::get_nonblank("APPIMAGE"))
            return OrderedJson("appimage");
        return OrderedJson(nullptr);
    });
    add("app.supports_multiple_windows", [](Call&) -> Answer { return OrderedJson(true); });
    // Listeners live in the page; these calls confirm the page may listen and name the listener.
    auto listen = [&ops](Call& call) -> Answer {
        TRY(call.args.text("event"));
        std::lock_guard lock(ops.mutex);
        return OrderedJson(ops.next_listener++);
    };
    auto unlisten = [](Call& call) -> Answer {
        TRY(call.args.text("event"));
        TRY(call.args.u64("eventId"));
        return OrderedJson(nullptr);
    };
    add("app.register_listener", listen);
    add("app.remove_listener", unlisten);

    // --- events ----------------------------------------------------------------------
    add(shell_config::OP_EVENT_LISTEN, listen);
    add(shell_config::OP_EVENT_UNLISTEN, unlisten);
    add(shell_config::OP_EVENT_EMIT, [this](Call& call) -> Answer {
        auto event = TRY(call.args.text("event"));
        auto payload = TRY(call.args.opt_value("payload")).value_or(Json());
        TRY(emit(event, payload));
        return OrderedJson(nullptr);
    });
    add("event.emit_to", [this](Call& call) -> Answer {
        auto target = TRY(call.args.text("target"));
        auto event = TRY(call.args.text("event"));
        auto payload = TRY(call.args.opt_value("payload")).value_or(Json());
        TRY(emit_to(target, event, payload));
        return OrderedJson(nullptr);
    });

    // --- images ----------------------------------------------------------------------
    add("image.new", [keep](Call& call) -> Answer {
        Image image;
        image.rgba = TRY(byte_list(call, "rgba"));
        image.width = TRY(call.args.u32("width"));
        image.height = TRY(call.args.u32("height"));
        if (image.rgba.size() != size_t(image.width) * image.height * 4)
            return failf("the RGBA data holds {} bytes, not {} x {} x 4", image.rgba.size(), image.width, image.height);
        return OrderedJson(keep(std::move(image)));
    });
    add("image.from_bytes", [keep](Call& call) -> Answer {
        auto bytes = TRY(byte_list(call, "bytes"));
        return OrderedJson(keep(TRY(decode_image(bytes.data(), bytes.size()))));
    });
    add("image.from_path", [keep](Call& call) -> Answer {
        auto path = TRY(call.args.text("path"));
        gchar* contents = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
            std::string text = error ? error->message : "cannot read the file";
            g_clear_error(&error);
            return fail(text);
        }
        auto image = decode_image(reinterpret_cast<const uint8_t*>(contents), length);
        g_free(contents);
        return OrderedJson(keep(TRY(std::move(image))));
    });
    add("image.rgba", [with](Call& call) -> Answer {
        return with.operator()<Image>(TRY(rid_of(call)), [](Image& image) -> Answer { return OrderedJson(image.rgba); });
    });
    add("image.size", [with](Call& call) -> Answer {
        return with.operator()<Image>(TRY(rid_of(call)), [](Image& image) -> Answer {
            return OrderedJson {{"width", image.width}, {"height", image.height}};
        });
    });

    // --- resources -------------------------------------------------------------------
    add("resources.close", [&ops](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(ops.mutex);
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end())
            return failf("resource id {} is invalid", rid);
        if (auto* held = std::get_if<std::shared_ptr<HeldResource>>(&it->second))
            (*held)->close();
        ops.resources.erase(it);
        return OrderedJson(nullptr);
    });

    // --- menus -----------------------------------------------------------------------
    auto menu_ref = [](uint32_t rid, const MenuNode& node) {
        return OrderedJson {{"rid", rid}, {"id", node.entry.id}, {"kind", node.entry.kind}};
    };
    // Ids of the items that a call adds, each checked to be a menu node.
    auto item_ids = [&ops](const Call& call) -> Result<std::vector<uint32_t>> {
        auto raw = TRY(call.args.raw("items"));
        std::vector<uint32_t> out;
        for (const auto& item : raw->is_array() ? *raw : Json::array({*raw})) {
            if (!item.is_number_integer() || item.get<int64_t>() < 0)
                return std::unexpected(call.args.wrap("items", "expected resource ids of menu items"));
            auto id = item.get<uint32_t>();
            auto it = ops.resources.find(id);
            if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
                return failf("resource id {} is invalid", id);
            out.push_back(id);
        }
        return out;
    };
    auto make_node = [&ops](std::string kind, std::string id, std::string text) {
        std::lock_guard lock(ops.mutex);
        MenuNode node;
        node.entry.kind = std::move(kind);
        node.entry.id = id.empty() ? fmt::format("__menu_{}", ops.next_id) : std::move(id);
        node.entry.text = std::move(text);
        uint32_t rid = ops.next_id++;
        ops.resources.emplace(rid, std::move(node));
        return rid;
    };
    add("menu.new", [&ops, make_node, menu_ref](Call& call) -> Answer {
        auto kind = TRY(call.args.text("kind"));
        if (kind != "menu" && kind != "submenu" && kind != "item" && kind != "check" && kind != "separator")
            return failf("unknown menu kind {}", kind);
        auto id = TRY(call.args.opt_text("id")).value_or("");
        auto text = TRY(call.args.opt_text("text")).value_or("");
        auto enabled = TRY(call.args.opt_boolean("enabled")).value_or(true);
        auto checked = TRY(call.args.opt_boolean("checked")).value_or(false);
        auto accelerator = TRY(call.args.opt_text("accelerator")).value_or("");
        uint32_t rid = make_node(kind, id, text);
        std::lock_guard lock(ops.mutex);
        auto& node = std::get<MenuNode>(ops.resources.at(rid));
        node.entry.enabled = enabled;
        node.entry.checked = checked;
        node.entry.accelerator = accelerator;
        return menu_ref(rid, node);
    });
    add("menu.create_default", [&ops, make_node, menu_ref](Call&) -> Answer {
        uint32_t menu = make_node("menu", "", "");
        uint32_t edit = make_node("submenu", "edit", "Edit");
        std::vector<uint32_t> edit_items;
        for (auto [id, text] : {std::pair {"undo", "Undo"}, {"redo", "Redo"}, {"", ""}, {"cut", "Cut"}, {"copy", "Copy"},
                                {"paste", "Paste"}, {"select_all", "Select All"}})
            edit_items.push_back(*id ? make_node("item", id, text) : make_node("separator", "", ""));
        uint32_t win = make_node("submenu", "window", "Window");
        std::vector<uint32_t> window_items {make_node("item", "minimize", "Minimize"), make_node("item", "close_window", "Close Window")};
        std::lock_guard lock(ops.mutex);
        std::get<MenuNode>(ops.resources.at(edit)).items = edit_items;
        std::get<MenuNode>(ops.resources.at(win)).items = window_items;
        auto& root = std::get<MenuNode>(ops.resources.at(menu));
        root.items = {edit, win};
        return menu_ref(menu, root);
    });
    auto add_items = [&ops, item_ids](Call& call, std::optional<size_t> at) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(ops.mutex);
        auto items = TRY(item_ids(call));
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return failf("resource id {} is invalid", rid);
        auto& node = std::get<MenuNode>(it->second);
        if (node.entry.kind != "menu" && node.entry.kind != "submenu")
            return failf("resource id {} is no menu", rid);
        size_t pos = std::min(at.value_or(node.items.size()), node.items.size());
        node.items.insert(node.items.begin() + static_cast<std::ptrdiff_t>(pos), items.begin(), items.end());
        return OrderedJson(nullptr);
    };
    add("menu.append", [add_items](Call& call) { return add_items(call, std::nullopt); });
    add("menu.prepend", [add_items](Call& call) { return add_items(call, 0); });
    add("menu.insert", [add_items](Call& call) -> Answer { return add_items(call, TRY(call.args.u64("position"))); });
    add("menu.remove", [with](Call& call) -> Answer {
        auto item = TRY(call.args.u32("item"));
        return with.operator()<MenuNode>(TRY(rid_of(call)), [item](MenuNode& node) -> Answer {
            std::erase(node.items, item);
            return OrderedJson(nullptr);
        });
    });
    add("menu.remove_at", [&ops, menu_ref](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto position = TRY(call.args.u64("position"));
        std::lock_guard lock(ops.mutex);
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return failf("resource id {} is invalid", rid);
        auto& items = std::get<MenuNode>(it->second).items;
        if (position >= items.size())
            return OrderedJson(nullptr);
        uint32_t removed = items[position];
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
        return menu_ref(removed, std::get<MenuNode>(ops.resources.at(removed)));
    });
    add("menu.items", [&ops, menu_ref](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(ops.mutex);
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return failf("resource id {} is invalid", rid);
        OrderedJson out = OrderedJson::array();
        for (auto item : std::get<MenuNode>(it->second).items)
            out.push_back(menu_ref(item, std::get<MenuNode>(ops.resources.at(item))));
        return out;
    });
    add("menu.get", [&ops, menu_ref](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(ops.mutex);
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return failf("resource id {} is invalid", rid);
        for (auto item : std::get<MenuNode>(it->second).items)
            if (std::get<MenuNode>(ops.resources.at(item)).entry.id == id)
                return menu_ref(item, std::get<MenuNode>(ops.resources.at(item)));
        return OrderedJson(nullptr);
    });
    // The menu as a tree of entries, for showing.
    auto tree_of = [&ops](uint32_t rid) -> Result<MenuEntry> {
        std::lock_guard lock(ops.mutex);
        std::function<MenuEntry(uint32_t, int)> build = [&](uint32_t id, int depth) {
            const auto& node = std::get<MenuNode>(ops.resources.at(id));
            MenuEntry entry = node.entry;
            entry.items.clear();
            if (depth < 16)
                for (auto item : node.items)
                    entry.items.push_back(build(item, depth + 1));
            return entry;
        };
        auto it = ops.resources.find(rid);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return failf("resource id {} is invalid", rid);
        return build(rid, 0);
    };
    add("menu.popup", [window_of, tree_of](Call& call) -> Answer {
        auto tree = TRY(tree_of(TRY(rid_of(call))));
        auto win = TRY(window_of(call));
        std::optional<Point> at;
        if (auto x = TRY(call.args.opt_i64("x")))
            at = Point {static_cast<int>(*x), static_cast<int>(TRY(call.args.i64("y")))};
        TRY(win->popup_menu(tree, at));
        return OrderedJson(nullptr);
    });
    // The previous menu's reference, or null.
    auto previous_menu = [&ops, menu_ref](std::optional<uint32_t> before) -> OrderedJson {
        if (!before)
            return nullptr;
        auto it = ops.resources.find(*before);
        if (it == ops.resources.end() || !std::holds_alternative<MenuNode>(it->second))
            return nullptr;
        return menu_ref(*before, std::get<MenuNode>(it->second));
    };
    add("menu.set_as_app_menu", [&ops, previous_menu](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(ops.mutex);
        if (!ops.resources.contains(rid))
            return failf("resource id {} is invalid", rid);
        return previous_menu(std::exchange(ops.app_menu, rid));
    });
    add("menu.set_as_window_menu", [&ops, previous_menu](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto label = TRY(call.args.opt_text("label")).value_or(call.caller.window_label);
        std::lock_guard lock(ops.mutex);
        if (!ops.resources.contains(rid))
            return failf("resource id {} is invalid", rid);
        std::optional<uint32_t> before;
        if (auto it = ops.window_menus.find(label); it != ops.window_menus.end())
            before = it->second;
        ops.window_menus.insert_or_assign(label, rid);
        return previous_menu(before);
    });
    // Help and window-list menus exist on one other desktop only; here they change nothing.
    add("menu.set_as_help_menu_for_nsapp", [](Call& call) -> Answer {
        TRY(rid_of(call));
        return OrderedJson(nullptr);
    });
    add("menu.set_as_windows_menu_for_nsapp", [](Call& call) -> Answer {
        TRY(rid_of(call));
        return OrderedJson(nullptr);
    });
    add("menu.text", [with](Call& call) -> Answer {
        return with.operator()<MenuNode>(TRY(rid_of(call)), [](MenuNode& n) -> Answer { return OrderedJson(n.entry.text); });
    });
    add("menu.set_text", [with](Call& call) -> Answer {
        auto text = TRY(call.args.text("text"));
        return with.operator()<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            n.entry.text = text;
            return OrderedJson(nullptr);
        });
    });
    add("menu.is_enabled", [with](Call& call) -> Answer {
        return with.operator()<MenuNode>(TRY(rid_of(call)), [](MenuNode& n) -> Answer { return OrderedJson(n.entry.enabled); });
    });
    add("menu.set_enabled", [with](Call& call) -> Answer {
        auto enabled = TRY(call.args.boolean("enabled"));
        return with.operator()<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            n.entry.enabled = enabled;
            return OrderedJson(nullptr);
        });
    });
    add("menu.is_checked", [with](Call& call) -> Answer {
        return with.operator()<MenuNode>(TRY(rid_of(call)), [](MenuNode& n) -> Answer { return OrderedJson(n.entry.checked); });
    });
    add("menu.set_checked", [with](Call& call) -> Answer {
        auto checked = TRY(call.args.boolean("checked"));
        return with.operator()<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            if (n.entry.kind != "check")
                return fail("only a check item can be checked");
            n.entry.checked = checked;
            return OrderedJson(nullptr);
        });
    });
    add("menu.set_accelerator", [with](Call& call) -> Answer {
        auto accelerator = TRY(call.args.opt_text("accelerator")).value_or("");
        return with.operator()<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            n.entry.accelerator = accelerator;
            return OrderedJson(nullptr);
        });
    });
    add("menu.set_icon", [with](Call& call) -> Answer {
        auto icon = TRY(call.args.opt_u32("icon"));
        return with.operator()<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            n.icon = icon;
            return OrderedJson(nullptr);
        });
    });

    // --- tray: kept as records; the application shows no tray icon -------------------
    add("tray.new", [&ops](Call& call) -> Answer {
        Tray tray;
        tray.id = TRY(call.args.opt_text("id")).value_or("");
        tray.icon = TRY(call.args.opt_u32("icon"));
        tray.menu = TRY(call.args.opt_u32("menu"));
        tray.tooltip = TRY(call.args.opt_text("tooltip"));
        tray.title = TRY(call.args.opt_text("title"));
        std::lock_guard lock(ops.mutex);
        uint32_t rid = ops.next_id++;
        if (tray.id.empty())
            tray.id = fmt::format("tray_{}", rid);
        auto id = tray.id;
        ops.resources.emplace(rid, std::move(tray));
        return OrderedJson {{"rid", rid}, {"id", id}};
    });
    auto tray_by_id = [&ops](const std::string& id) -> std::optional<uint32_t> {
        for (const auto& [rid, resource] : ops.resources)
            if (auto* tray = std::get_if<Tray>(&resource); tray && tray->id == id)
                return rid;
        return std::nullopt;
    };
    add("tray.get_by_id", [&ops, tray_by_id](Call& call) -> Answer {
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(ops.mutex);
        auto rid = tray_by_id(id);
        return rid ? OrderedJson(*rid) : OrderedJson(nullptr);
    });
    add("tray.remove_by_id", [&ops, tray_by_id](Call& call) -> Answer {
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(ops.mutex);
        auto rid = tray_by_id(id);
        if (rid)
            ops.resources.erase(*rid);
        return OrderedJson(rid.has_value());
    });
    auto tray_set = [add, with](std::string_view name, auto setter) {
        add(name, [with, setter](Call& call) -> Answer {
            auto rid = TRY(rid_of(call));
            return with.template operator()<Tray>(rid, [&](Tray& tray) -> Answer {
                TRY(setter(call, tray));
                return OrderedJson(nullptr);
            });
        });
    };
    tray_set("tray.set_icon", [](Call& c, Tray& t) -> Result<void> {
        t.icon = TRY(c.args.opt_u32("icon"));
        return {};
    });
    tray_set("tray.set_menu", [](Call& c, Tray& t) -> Result<void> {
        t.menu = TRY(c.args.opt_u32("menu"));
        return {};
    });
    tray_set("tray.set_tooltip", [](Call& c, Tray& t) -> Result<void> {
        t.tooltip = TRY(c.args.opt_text("tooltip"));
        return {};
    });
    tray_set("tray.set_title", [](Call& c, Tray& t) -> Result<void> {
        t.title = TRY(c.args.opt_text("title"));
        return {};
    });
    tray_set("tray.set_visible", [](Call& c, Tray& t) -> Result<void> {
        t.visible = TRY(c.args.boolean("visible"));
        return {};
    });
    tray_set("tray.set_temp_dir_path", [](Call& c, Tray& t) -> Result<void> {
        t.temp_dir = TRY(c.args.opt_text("path"));
        return {};
    });
    tray_set("tray.set_icon_as_template", [](Call& c, Tray& t) -> Result<void> {
        t.icon_as_template = TRY(c.args.boolean("asTemplate"));
        return {};
    });
    tray_set("tray.set_icon_with_as_template", [](Call& c, Tray& t) -> Result<void> {
        t.icon = TRY(c.args.opt_u32("icon"));
        t.icon_as_template = TRY(c.args.boolean("asTemplate"));
        return {};
    });
    tray_set("tray.set_show_menu_on_left_click", [](Call& c, Tray& t) -> Result<void> {
        t.menu_on_left_click = TRY(c.args.boolean("onLeft"));
        return {};
    });

    // --- paths -----------------------------------------------------------------------
    add("path.resolve_directory", [this](Call& call) -> Answer {
        auto directory = TRY(call.args.text("directory"));
        auto base = TRY(well_known_dir(directory, resources_dir()));
        if (auto sub = TRY(call.args.opt_text("path")); sub && !sub->empty())
            base /= *sub;
        return OrderedJson(lexical(base));
    });
    add("path.resolve", [](Call& call) -> Answer {
        std::error_code ec;
        std::filesystem::path out = std::filesystem::current_path(ec);
        for (const auto& part : TRY(text_list(call, "paths")))
            out /= part; // an absolute part starts over
        return OrderedJson(lexical(out));
    });
    add("path.normalize", [](Call& call) -> Answer {
        auto path = TRY(call.args.text("path"));
        return OrderedJson(path.empty() ? std::string(".") : lexical(path));
    });
    add("path.join", [](Call& call) -> Answer {
        std::string joined;
        for (const auto& part : TRY(text_list(call, "paths"))) {
            if (part.empty())
                continue;
            if (!joined.empty())
                joined += '/';
            joined += part;
        }
        return OrderedJson(joined.empty() ? std::string(".") : lexical(joined));
    });
    add("path.dirname", [](Call& call) -> Answer {
        std::filesystem::path path = lexical(TRY(call.args.text("path")));
        if (!path.has_relative_path())
            return fail("the path has no parent directory");
        auto parent = path.parent_path();
        return OrderedJson(parent.empty() ? std::string(".") : parent.string());
    });
    add("path.extname", [](Call& call) -> Answer {
        auto ext = std::filesystem::path(TRY(call.args.text("path"))).filename().extension().string();
        if (ext.size() <= 1)
            return fail("the path has no extension");
        return OrderedJson(ext.substr(1));
    });
    add("path.basename", [](Call& call) -> Answer {
        auto name = std::filesystem::path(lexical(TRY(call.args.text("path")))).filename().string();
        if (auto ext = TRY(call.args.opt_text("ext")); ext && name.ends_with(*ext))
            name.resize(name.size() - ext->size());
        return OrderedJson(name);
    });
    add("path.is_absolute", [](Call& call) -> Answer {
        return OrderedJson(std::filesystem::path(TRY(call.args.text("path"))).is_absolute());
    });

    // --- web views: one per window, with the window's label ---------------------------
    add("webview.get_all_webviews", [this](Call&) -> Answer {
        OrderedJson out = OrderedJson::array();
        for (const auto& label : window_labels())
            out.push_back({{"label", label}, {"windowLabel", label}});
        return out;
    });
    add("webview.webview_position", [facts_of](Call& call) -> Answer {
        TRY(facts_of(call));
        return OrderedJson {{"x", 0}, {"y", 0}};
    });
    add("webview.webview_size", [facts_of](Call& call) -> Answer { return area_size(TRY(facts_of(call)).inner); });
    add("webview.internal_toggle_devtools", [window_of](Call& call) -> Answer {
        TRY(TRY(window_of(call))->toggle_devtools());
        return OrderedJson(nullptr);
    });

    // --- windows: queries and the maximise toggle --------------------------------------
    add("window.get_all_windows", [this](Call&) -> Answer { return OrderedJson(window_labels()); });
    auto fact = [add, facts_of](std::string_view name, OrderedJson (*read)(const WindowFacts&)) {
        add(name, [facts_of, read](Call& call) -> Answer { return read(TRY(facts_of(call))); });
    };
    fact("window.scale_factor", [](const WindowFacts& f) { return OrderedJson(f.scale_factor); });
    fact("window.inner_position", [](const WindowFacts& f) { return area_position(f.inner); });
    fact("window.outer_position", [](const WindowFacts& f) { return area_position(f.outer); });
    fact("window.inner_size", [](const WindowFacts& f) { return area_size(f.inner); });
    fact("window.outer_size", [](const WindowFacts& f) { return area_size(f.outer); });
    fact("window.is_fullscreen", [](const WindowFacts& f) { return OrderedJson(f.fullscreen); });
    fact("window.is_minimized", [](const WindowFacts& f) { return OrderedJson(f.minimised); });
    fact("window.is_maximized", [](const WindowFacts& f) { return OrderedJson(f.maximised); });
    fact("window.is_focused", [](const WindowFacts& f) { return OrderedJson(f.focused); });
    fact("window.is_decorated", [](const WindowFacts& f) { return OrderedJson(f.decorated); });
    fact("window.is_resizable", [](const WindowFacts& f) { return OrderedJson(f.resizable); });
    fact("window.is_maximizable", [](const WindowFacts& f) { return OrderedJson(f.maximisable); });
    fact("window.is_minimizable", [](const WindowFacts& f) { return OrderedJson(f.minimisable); });
    fact("window.is_closable", [](const WindowFacts& f) { return OrderedJson(f.closable); });
    fact("window.is_visible", [](const WindowFacts& f) { return OrderedJson(f.visible); });
    fact("window.is_enabled", [](const WindowFacts& f) { return OrderedJson(f.enabled); });
    fact("window.is_always_on_top", [](const WindowFacts& f) { return OrderedJson(f.always_on_top); });
    fact("window.title", [](const WindowFacts& f) { return OrderedJson(f.title); });
    fact("window.theme", [](const WindowFacts& f) { return f.theme.empty() ? OrderedJson(nullptr) : OrderedJson(f.theme); });
    fact("window.current_monitor", [](const WindowFacts& f) { return optional_monitor(f.monitor); });
    // Names of the activity and the scene exist on phones only.
    fact("window.activity_name", [](const WindowFacts&) { return OrderedJson(nullptr); });
    fact("window.scene_identifier", [](const WindowFacts&) { return OrderedJson(nullptr); });
    add("window.primary_monitor", [this](Call&) -> Answer {
        auto all = monitors();
        return all.empty() ? OrderedJson(nullptr) : monitor_json(all.front());
    });
    add("window.available_monitors", [this](Call&) -> Answer {
        OrderedJson out = OrderedJson::array();
        for (const auto& m : monitors())
            out.push_back(monitor_json(m));
        return out;
    });
    add("window.monitor_from_point", [this](Call& call) -> Answer {
        auto x = TRY(call.args.f64("x"));
        auto y = TRY(call.args.f64("y"));
        for (const auto& m : monitors())
            if (x >= m.area.x && y >= m.area.y && x < m.area.x + m.area.width && y < m.area.y + m.area.height)
                return monitor_json(m);
        return OrderedJson(nullptr);
    });
    add("window.cursor_position", [this](Call&) -> Answer {
        auto at = cursor_position();
        if (!at)
            return fail("the cursor position is not known");
        return OrderedJson {{"x", at->x}, {"y", at->y}};
    });
    add("window.internal_toggle_maximize", [window_of](Call& call) -> Answer {
        auto win = TRY(window_of(call));
        auto facts = TRY(win->facts());
        if (facts.resizable && facts.maximisable)
            TRY(win->toggle_maximise());
        return OrderedJson(nullptr);
    });

    // --- process control -------------------------------------------------------------
    add(shell_config::OP_PROCESS_EXIT, [this](Call& call) -> Answer {
        auto code = TRY(call.args.opt_i64("code")).value_or(0);
        request_exit(static_cast<int>(code));
        return OrderedJson(nullptr);
    });
    add(shell_config::OP_PROCESS_RESTART, [this](Call&) -> Answer {
        request_restart();
        return OrderedJson(nullptr);
    });

    // --- child processes: one program to its end, bounded by the grant's scope --------
    add_operation(shell_config::OP_CHILD_EXECUTE, bridge::Handler([](const std::string& command, Json args,
                                                                                       const CommandCaller& caller,
                                                                                       CommandReply reply) {
        auto refuse = [&](const Error& e) { reply(std::unexpected(OrderedJson(e.message))); };
        ArgDecoder decoder(command, args);
        shell_config::ExecuteRequest request;
        auto program = decoder.text("program");
        auto sidecar = decoder.opt_boolean("sidecar");
        if (!program)
            return refuse(program.error());
        if (!sidecar)
            return refuse(sidecar.error());
        request.program = *program;
        request.sidecar = sidecar->value_or(false);
        if (auto raw = args.find("args"); raw != args.end() && !raw->is_null()) {
            if (raw->is_string()) {
                request.args.push_back(raw->get<std::string>());
            } else {
                Call call {command, decoder, caller};
                auto list = text_list(call, "args");
                if (!list)
                    return refuse(list.error());
                request.args = std::move(*list);
            }
        }
        auto options = decoder.opt_record("options", "ExecuteOptions", {"cwd", "env"});
        if (!options)
            return refuse(options.error());
        std::optional<std::string> cwd;
        std::map<std::string, std::string> extra_env;
        if (*options) {
            auto dir = (*options)->opt_text("cwd");
            auto vars = (*options)->opt_value("env");
            if (!dir)
                return refuse(dir.error());
            if (!vars)
                return refuse(vars.error());
            cwd = *dir;
            if (*vars && vars->value().is_object())
                for (const auto& [key, value] : vars->value().items())
                    if (value.is_string())
                        extra_env[key] = value.get<std::string>();
        }

        std::vector<uint64_t> scopes;
        for (const auto& grant : shell_config::matched_grants(command, caller.window_label, caller.url))
            if (grant.scope_id)
                scopes.push_back(*grant.scope_id);
        auto scoped = shell_config::apply_execute_scope(scopes, request);
        if (!scoped)
            return refuse(scoped.error());

        proc::SpawnOptions spawn;
        spawn.program = scoped->sidecar ? sidecar_path(scoped->program).string() : scoped->program;
        spawn.args = scoped->args;
        spawn.env = env::child_environment(extra_env);
        if (cwd)
            spawn.cwd = *cwd;
        spawn.parent_death_signal = SIGTERM;
        // The program may run for long; the command thread goes on meanwhile.
        std::thread([spawn = std::move(spawn), reply]() mutable {
            set_current_thread_name("qv-execute");
            auto done = proc::run_capture(std::move(spawn));
            if (!done) {
                reply(std::unexpected(OrderedJson(done.error().message)));
                return;
            }
            reply(OrderedJson {{"code", done->status.code ? OrderedJson(*done->status.code) : OrderedJson(nullptr)},
                               {"signal", done->status.signal ? OrderedJson(*done->status.signal) : OrderedJson(nullptr)},
                               {"stdout", done->stdout_text},
                               {"stderr", done->stderr_text}});
        }).detach();
    }));
}

} // namespace qv::shell
