// The operations on resources that pages hold by id: images, menus and their items, tray
// icons (kept as records; the application shows no tray icon), and closing any of them.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/regular_file.h"
#include "shell/operations.h"

namespace qv::shell::operations {

namespace {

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

// Bounds on what a page may have decoded: an image of a few kilobytes can unpack to gigabytes.
constexpr uint64_t IMAGE_MAX_PIXELS = 4096ull * 4096;
constexpr uint64_t IMAGE_FILE_MAX_BYTES = 32ull << 20;

struct DecodeBounds {
    bool too_large = false;
    int width = 0;
    int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto* bounds = static_cast<DecodeBounds*>(data);
    if (width > 0 && height > 0 && uint64_t(width) * uint64_t(height) <= IMAGE_MAX_PIXELS)
        return;
    *bounds = {true, width, height};
    // A zero size makes the loader stop before it allocates the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Decodes a PNG, JPEG or other image the system's loader reads into RGBA.
Result<Image> decode_image(const uint8_t* data, size_t size)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    DecodeBounds bounds;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &bounds);
    GError* error = nullptr;
    bool ok = true;
    // In pieces, so that a loader which ignores the zero size still stops at the next one.
    constexpr size_t PIECE = 64 * 1024;
    for (size_t at = 0; ok && !bounds.too_large && at < size; at += PIECE)
        ok = gdk_pixbuf_loader_write(loader, data + at, std::min(PIECE, size - at), &error);
    if (ok && !bounds.too_large)
        ok = gdk_pixbuf_loader_close(loader, &error);
    if (!ok || bounds.too_large) {
        std::string text = bounds.too_large
            ? fmt::format("the image is too large: {} x {} pixels (at most {} pixels)", bounds.width, bounds.height, IMAGE_MAX_PIXELS)
            : error                          ? std::string(error->message)
                                             : std::string("cannot decode the image");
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

// Regular files only: a pipe or a device named by a page would hold its reader.
Result<Image> image_from_file(const std::string& path)
{
    auto file = fs::RegularFile::open(path);
    if (!file)
        return failf("{}: {}", path, file.error().message);
    auto contents = file->read_all(IMAGE_FILE_MAX_BYTES);
    if (!contents)
        return failf("{}: {}", path, contents.error().message);
    return decode_image(reinterpret_cast<const uint8_t*>(contents->data()), contents->size());
}

OrderedJson menu_ref(uint32_t rid, const MenuNode& node) { return {{"rid", rid}, {"id", node.entry.id}, {"kind", node.entry.kind}}; }

// The menu node `rid` of the table, under its lock; nullptr when there is none.
MenuNode* menu_node(OperationState& state, uint32_t rid)
{
    auto it = state.resources.find(rid);
    return it == state.resources.end() ? nullptr : std::get_if<MenuNode>(&it->second);
}

MenuNode& node_at(OperationState& state, uint32_t rid) { return std::get<MenuNode>(state.resources.at(rid)); }

uint32_t make_node(OperationState& state, std::string kind, std::string id, std::string text)
{
    std::lock_guard lock(state.mutex);
    MenuNode node;
    node.entry.kind = std::move(kind);
    node.entry.id = id.empty() ? fmt::format("__menu_{}", state.next_id) : std::move(id);
    node.entry.text = std::move(text);
    uint32_t rid = state.next_id++;
    state.resources.emplace(rid, std::move(node));
    return rid;
}

// Ids of the items that a call adds, each checked to be a menu node; under the lock.
Result<std::vector<uint32_t>> item_ids(OperationState& state, const Call& call)
{
    auto raw = TRY(call.args.raw("items"));
    std::vector<uint32_t> out;
    for (const auto& item : raw->is_array() ? *raw : Json::array({*raw})) {
        if (!item.is_number_integer() || item.get<int64_t>() < 0)
            return std::unexpected(call.args.wrap("items", "expected resource ids of menu items"));
        auto id = item.get<uint32_t>();
        if (!menu_node(state, id))
            return failf("resource id {} is invalid", id);
        out.push_back(id);
    }
    return out;
}

Answer add_items(OperationState& state, Call& call, std::optional<size_t> at)
{
    auto rid = TRY(rid_of(call));
    std::lock_guard lock(state.mutex);
    auto items = TRY(item_ids(state, call));
    auto* node = menu_node(state, rid);
    if (!node)
        return failf("resource id {} is invalid", rid);
    if (node->entry.kind != "menu" && node->entry.kind != "submenu")
        return failf("resource id {} is no menu", rid);
    size_t pos = std::min(at.value_or(node->items.size()), node->items.size());
    node->items.insert(node->items.begin() + static_cast<std::ptrdiff_t>(pos), items.begin(), items.end());
    return OrderedJson(nullptr);
}

// The menu as a tree of entries, for showing.
Result<MenuEntry> tree_of(OperationState& state, uint32_t rid)
{
    std::lock_guard lock(state.mutex);
    std::function<MenuEntry(uint32_t, int)> build = [&](uint32_t id, int depth) {
        const auto& node = node_at(state, id);
        MenuEntry entry = node.entry;
        entry.items.clear();
        if (depth < 16)
            for (auto item : node.items)
                entry.items.push_back(build(item, depth + 1));
        return entry;
    };
    if (!menu_node(state, rid))
        return failf("resource id {} is invalid", rid);
    return build(rid, 0);
}

// The previous menu's reference, or null; under the lock.
OrderedJson previous_menu(OperationState& state, std::optional<uint32_t> before)
{
    auto* node = before ? menu_node(state, *before) : nullptr;
    return node ? menu_ref(*before, *node) : OrderedJson(nullptr);
}

// A menu operation that decodes its value, then changes the node `rid` with it.
template<typename Decode, typename Apply>
void set_menu_field(const Family& family, std::string_view name, Decode decode, Apply apply)
{
    family.add(name, [family, decode, apply](Call& call) -> Answer {
        auto value = TRY(decode(call));
        return family.with<MenuNode>(TRY(rid_of(call)), [&](MenuNode& n) -> Answer {
            TRY(apply(n, value));
            return OrderedJson(nullptr);
        });
    });
}

// A menu operation that reads one field of the node `rid`.
void read_menu_field(const Family& family, std::string_view name, OrderedJson (*read)(const MenuNode&))
{
    family.add(name, [family, read](Call& call) -> Answer {
        return family.with<MenuNode>(TRY(rid_of(call)), [read](MenuNode& n) -> Answer { return read(n); });
    });
}

void add_menu_making(const Family& family)
{
    OperationState& state = family.state();
    family.add("menu.new", [&state](Call& call) -> Answer {
        auto kind = TRY(call.args.text("kind"));
        if (kind != "menu" && kind != "submenu" && kind != "item" && kind != "check" && kind != "separator")
            return failf("unknown menu kind {}", kind);
        auto id = TRY(call.args.opt_text("id")).value_or("");
        auto text = TRY(call.args.opt_text("text")).value_or("");
        auto enabled = TRY(call.args.opt_boolean("enabled")).value_or(true);
        auto checked = TRY(call.args.opt_boolean("checked")).value_or(false);
        auto accelerator = TRY(call.args.opt_text("accelerator")).value_or("");
        uint32_t rid = make_node(state, kind, id, text);
        std::lock_guard lock(state.mutex);
        auto& node = node_at(state, rid);
        node.entry.enabled = enabled;
        node.entry.checked = checked;
        node.entry.accelerator = accelerator;
        return menu_ref(rid, node);
    });
    family.add("menu.create_default", [&state](Call&) -> Answer {
        uint32_t menu = make_node(state, "menu", "", "");
        uint32_t edit = make_node(state, "submenu", "edit", "Edit");
        std::vector<uint32_t> edit_items;
        for (auto [id, text] : {std::pair {"undo", "Undo"}, {"redo", "Redo"}, {"", ""}, {"cut", "Cut"}, {"copy", "Copy"},
                                {"paste", "Paste"}, {"select_all", "Select All"}})
            edit_items.push_back(*id ? make_node(state, "item", id, text) : make_node(state, "separator", "", ""));
        uint32_t win = make_node(state, "submenu", "window", "Window");
        std::vector<uint32_t> window_items {make_node(state, "item", "minimize", "Minimize"),
                                            make_node(state, "item", "close_window", "Close Window")};
        std::lock_guard lock(state.mutex);
        node_at(state, edit).items = edit_items;
        node_at(state, win).items = window_items;
        auto& root = node_at(state, menu);
        root.items = {edit, win};
        return menu_ref(menu, root);
    });
}

void add_menu_items(const Family& family)
{
    OperationState& state = family.state();
    family.add("menu.append", [&state](Call& call) { return add_items(state, call, std::nullopt); });
    family.add("menu.prepend", [&state](Call& call) { return add_items(state, call, 0); });
    family.add("menu.insert", [&state](Call& call) -> Answer { return add_items(state, call, TRY(call.args.u64("position"))); });
    family.add("menu.remove", [family](Call& call) -> Answer {
        auto item = TRY(call.args.u32("item"));
        return family.with<MenuNode>(TRY(rid_of(call)), [item](MenuNode& node) -> Answer {
            std::erase(node.items, item);
            return OrderedJson(nullptr);
        });
    });
    family.add("menu.remove_at", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto position = TRY(call.args.u64("position"));
        std::lock_guard lock(state.mutex);
        auto* node = menu_node(state, rid);
        if (!node)
            return failf("resource id {} is invalid", rid);
        auto& items = node->items;
        if (position >= items.size())
            return OrderedJson(nullptr);
        uint32_t removed = items[position];
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
        return menu_ref(removed, node_at(state, removed));
    });
    family.add("menu.items", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(state.mutex);
        auto* node = menu_node(state, rid);
        if (!node)
            return failf("resource id {} is invalid", rid);
        OrderedJson out = OrderedJson::array();
        for (auto item : node->items)
            out.push_back(menu_ref(item, node_at(state, item)));
        return out;
    });
    family.add("menu.get", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(state.mutex);
        auto* node = menu_node(state, rid);
        if (!node)
            return failf("resource id {} is invalid", rid);
        for (auto item : node->items)
            if (node_at(state, item).entry.id == id)
                return menu_ref(item, node_at(state, item));
        return OrderedJson(nullptr);
    });
}

void add_menu_placement(const Family& family)
{
    OperationState& state = family.state();
    family.add("menu.popup", [family](Call& call) -> Answer {
        auto tree = TRY(tree_of(family.state(), TRY(rid_of(call))));
        auto win = TRY(family.window_of(call));
        std::optional<Point> at;
        if (auto x = TRY(call.args.opt_i64("x")))
            at = Point {static_cast<int>(*x), static_cast<int>(TRY(call.args.i64("y")))};
        TRY(win->popup_menu(tree, at));
        return OrderedJson(nullptr);
    });
    family.add("menu.set_as_app_menu", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(state.mutex);
        if (!state.resources.contains(rid))
            return failf("resource id {} is invalid", rid);
        return previous_menu(state, std::exchange(state.app_menu, rid));
    });
    family.add("menu.set_as_window_menu", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        auto label = TRY(call.args.opt_text("label")).value_or(call.caller.window_label);
        std::lock_guard lock(state.mutex);
        if (!state.resources.contains(rid))
            return failf("resource id {} is invalid", rid);
        std::optional<uint32_t> before;
        if (auto it = state.window_menus.find(label); it != state.window_menus.end())
            before = it->second;
        state.window_menus.insert_or_assign(label, rid);
        return previous_menu(state, before);
    });
    // Help and window-list menus exist on one other desktop only; here they change nothing.
    for (auto name : {"menu.set_as_help_menu_for_nsapp", "menu.set_as_windows_menu_for_nsapp"})
        family.add(name, [](Call& call) -> Answer {
            TRY(rid_of(call));
            return OrderedJson(nullptr);
        });
}

void add_menu_fields(const Family& family)
{
    read_menu_field(family, "menu.text", [](const MenuNode& n) { return OrderedJson(n.entry.text); });
    read_menu_field(family, "menu.is_enabled", [](const MenuNode& n) { return OrderedJson(n.entry.enabled); });
    read_menu_field(family, "menu.is_checked", [](const MenuNode& n) { return OrderedJson(n.entry.checked); });
    auto set = [](auto assign) {
        return [assign](MenuNode& n, const auto& value) -> Result<void> {
            assign(n, value);
            return {};
        };
    };
    set_menu_field(family, "menu.set_text", [](Call& c) { return c.args.text("text"); },
                   set([](MenuNode& n, const std::string& text) { n.entry.text = text; }));
    set_menu_field(family, "menu.set_enabled", [](Call& c) { return c.args.boolean("enabled"); },
                   set([](MenuNode& n, bool enabled) { n.entry.enabled = enabled; }));
    set_menu_field(family, "menu.set_checked", [](Call& c) { return c.args.boolean("checked"); },
                   [](MenuNode& n, bool checked) -> Result<void> {
                       if (n.entry.kind != "check")
                           return fail("only a check item can be checked");
                       n.entry.checked = checked;
                       return {};
                   });
    set_menu_field(family, "menu.set_accelerator", [](Call& c) { return c.args.opt_text("accelerator"); },
                   set([](MenuNode& n, const std::optional<std::string>& accelerator) { n.entry.accelerator = accelerator.value_or(""); }));
    set_menu_field(family, "menu.set_icon", [](Call& c) { return c.args.opt_u32("icon"); },
                   set([](MenuNode& n, std::optional<uint32_t> icon) { n.icon = icon; }));
}

// The tray with `id`, under the lock.
std::optional<uint32_t> tray_by_id(OperationState& state, const std::string& id)
{
    for (const auto& [rid, resource] : state.resources)
        if (auto* tray = std::get_if<Tray>(&resource); tray && tray->id == id)
            return rid;
    return std::nullopt;
}

// A tray operation that changes the tray `rid`.
template<typename Set>
void set_tray_field(const Family& family, std::string_view name, Set set)
{
    family.add(name, [family, set](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        return family.with<Tray>(rid, [&](Tray& tray) -> Answer {
            TRY(set(call, tray));
            return OrderedJson(nullptr);
        });
    });
}

void add_tray_fields(const Family& family)
{
    set_tray_field(family, "tray.set_icon", [](Call& c, Tray& t) -> Result<void> {
        t.icon = TRY(c.args.opt_u32("icon"));
        return {};
    });
    set_tray_field(family, "tray.set_menu", [](Call& c, Tray& t) -> Result<void> {
        t.menu = TRY(c.args.opt_u32("menu"));
        return {};
    });
    set_tray_field(family, "tray.set_tooltip", [](Call& c, Tray& t) -> Result<void> {
        t.tooltip = TRY(c.args.opt_text("tooltip"));
        return {};
    });
    set_tray_field(family, "tray.set_title", [](Call& c, Tray& t) -> Result<void> {
        t.title = TRY(c.args.opt_text("title"));
        return {};
    });
    set_tray_field(family, "tray.set_visible", [](Call& c, Tray& t) -> Result<void> {
        t.visible = TRY(c.args.boolean("visible"));
        return {};
    });
    set_tray_field(family, "tray.set_temp_dir_path", [](Call& c, Tray& t) -> Result<void> {
        t.temp_dir = TRY(c.args.opt_text("path"));
        return {};
    });
    set_tray_field(family, "tray.set_icon_as_template", [](Call& c, Tray& t) -> Result<void> {
        t.icon_as_template = TRY(c.args.boolean("asTemplate"));
        return {};
    });
    set_tray_field(family, "tray.set_icon_with_as_template", [](Call& c, Tray& t) -> Result<void> {
        t.icon = TRY(c.args.opt_u32("icon"));
        t.icon_as_template = TRY(c.args.boolean("asTemplate"));
        return {};
    });
    set_tray_field(family, "tray.set_show_menu_on_left_click", [](Call& c, Tray& t) -> Result<void> {
        t.menu_on_left_click = TRY(c.args.boolean("onLeft"));
        return {};
    });
}

} // namespace

void add_images(const Family& family)
{
    family.add("image.new", [family](Call& call) -> Answer {
        Image image;
        image.rgba = TRY(byte_list(call, "rgba"));
        image.width = TRY(call.args.u32("width"));
        image.height = TRY(call.args.u32("height"));
        if (image.rgba.size() != size_t(image.width) * image.height * 4)
            return failf("the RGBA data holds {} bytes, not {} x {} x 4", image.rgba.size(), image.width, image.height);
        return OrderedJson(family.keep(std::move(image)));
    });
    family.add("image.from_bytes", [family](Call& call) -> Answer {
        auto bytes = TRY(byte_list(call, "bytes"));
        return OrderedJson(family.keep(TRY(decode_image(bytes.data(), bytes.size()))));
    });
    // A slow file system must not hold the other calls of the lane.
    family.add_in_background("image.from_path", [family](Call& call) -> Answer {
        return OrderedJson(family.keep(TRY(image_from_file(TRY(call.args.text("path"))))));
    });
    family.add("image.rgba", [family](Call& call) -> Answer {
        return family.with<Image>(TRY(rid_of(call)), [](Image& image) -> Answer { return OrderedJson(image.rgba); });
    });
    family.add("image.size", [family](Call& call) -> Answer {
        return family.with<Image>(TRY(rid_of(call)), [](Image& image) -> Answer {
            return OrderedJson {{"width", image.width}, {"height", image.height}};
        });
    });
}

void add_resources(const Family& family)
{
    OperationState& state = family.state();
    family.add("resources.close", [&state](Call& call) -> Answer {
        auto rid = TRY(rid_of(call));
        std::lock_guard lock(state.mutex);
        auto it = state.resources.find(rid);
        if (it == state.resources.end())
            return failf("resource id {} is invalid", rid);
        if (auto* held = std::get_if<std::shared_ptr<Shell::HeldResource>>(&it->second))
            (*held)->close();
        state.resources.erase(it);
        return OrderedJson(nullptr);
    });
}

void add_menus(const Family& family)
{
    add_menu_making(family);
    add_menu_items(family);
    add_menu_placement(family);
    add_menu_fields(family);
}

void add_trays(const Family& family)
{
    OperationState& state = family.state();
    family.add("tray.new", [&state](Call& call) -> Answer {
        Tray tray;
        tray.id = TRY(call.args.opt_text("id")).value_or("");
        tray.icon = TRY(call.args.opt_u32("icon"));
        tray.menu = TRY(call.args.opt_u32("menu"));
        tray.tooltip = TRY(call.args.opt_text("tooltip"));
        tray.title = TRY(call.args.opt_text("title"));
        std::lock_guard lock(state.mutex);
        uint32_t rid = state.next_id++;
        if (tray.id.empty())
            tray.id = fmt::format("tray_{}", rid);
        auto id = tray.id;
        state.resources.emplace(rid, std::move(tray));
        return OrderedJson {{"rid", rid}, {"id", id}};
    });
    family.add("tray.get_by_id", [&state](Call& call) -> Answer {
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(state.mutex);
        auto rid = tray_by_id(state, id);
        return rid ? OrderedJson(*rid) : OrderedJson(nullptr);
    });
    family.add("tray.remove_by_id", [&state](Call& call) -> Answer {
        auto id = TRY(call.args.text("id"));
        std::lock_guard lock(state.mutex);
        auto rid = tray_by_id(state, id);
        if (rid)
            state.resources.erase(*rid);
        return OrderedJson(rid.has_value());
    });
    add_tray_fields(family);
}

} // namespace qv::shell::operations
