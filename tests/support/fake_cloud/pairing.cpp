// Desktops for device pairing: the desktop record, its drop folder and paired phones, per
// instance id (saved as "pairing"). A heartbeat for an unknown desktop answers 404.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

// Keeps the desktops and their paired phones in two maps keyed by instance id, and serves the
// routes that register, change and list them. The handlers and the save callbacks share the store
// through a shared_ptr, so it lives as long as any of them. One mutex covers both maps, which
// makes a lookup and the change that follows it a single step. A desktop must be registered with
// PUT before a heartbeat, a drop folder or a new phone is accepted for it.
void pairing_routes(FakeCloud& cloud)
{
    // An id may be in `desktops` and not in `devices`; that means no phone has been paired with it
    // yet.
    struct DesktopStore {
        std::mutex mutex;
        std::map<std::string, nlohmann::json> desktops;
        std::map<std::string, std::vector<nlohmann::json>> devices;
    };
    auto desks = std::make_shared<DesktopStore>();
    cloud.keep(
        "pairing",
        [desks] {
            std::lock_guard lock(desks->mutex);
            return nlohmann::json { { "desktops", desks->desktops }, { "devices", desks->devices } };
        },
        [desks](const nlohmann::json& saved) {
            // Both maps are converted before the lock, so a document with a missing or badly typed
            // part throws while the store is still unchanged.
            auto desktops = saved.at("desktops").get<std::map<std::string, nlohmann::json>>();
            auto devices = saved.at("devices").get<std::map<std::string, std::vector<nlohmann::json>>>();
            std::lock_guard lock(desks->mutex);
            desks->desktops = std::move(desktops);
            desks->devices = std::move(devices);
        });
    // /v1/users/me/desktops/{id}/paired-devices/{device}
    auto desktop = [](const RecordedRequest& req) { return std::string(split_path(req.path).at(5)); };
    // The leading slash makes part 0 empty, so ".../desktops/d1/paired-devices/p1" has "d1" as
    // part 5 and "p1" as part 7. The parts are used as sent, without percent-decoding. at(7)
    // throws on a shorter path, so this is only for the route that names a device.
    auto device = [](const RecordedRequest& req) { return std::string(split_path(req.path).at(7)); };
    cloud.on("PUT", "/v1/users/me/desktops/{id}", [desks, desktop](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object())
            return Reply::json(422, { { "error", "body must be an object" } });
        std::lock_guard lock(desks->mutex);
        // For a new id, operator[] inserts a null, on which value() would throw; hence the
        // is_object() test in the next line.
        auto& stored = desks->desktops[desktop(req)];
        // The folder outlives a new registration, and one in the body is ignored: with "Drops"
        // stored, a PUT carrying "Other" still stores and answers "Drops". Only the drop-folder
        // route changes it.
        std::string folder = stored.is_object() ? stored.value("mobile_drop_folder", "") : "";
        stored = body;
        stored["mobile_drop_folder"] = folder;
        return Reply::json(200, { { "instance_id", desktop(req) }, { "mobile_drop_folder", folder } });
    });
    cloud.on("DELETE", "/v1/users/me/desktops/{id}", [desks, desktop](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        if (!desks->desktops.erase(desktop(req)))
            return Reply::json(404, { { "error", "no such desktop" } });
        // The phones go with the desktop; otherwise one registered later under the same id would
        // start out with them.
        desks->devices.erase(desktop(req));
        return Reply::text(204, "");
    });
    cloud.on("PUT", "/v1/users/me/desktops/{id}/drop-folder", [desks, desktop](const RecordedRequest& req) {
        auto body = req.json();
        std::lock_guard lock(desks->mutex);
        auto it = desks->desktops.find(desktop(req));
        if (it == desks->desktops.end())
            return Reply::json(404, { { "error", "no such desktop" } });
        // A body that is no object, or lacks the field, clears the folder to "".
        std::string folder = body.is_object() ? body.value("mobile_drop_folder", "") : "";
        it->second["mobile_drop_folder"] = folder;
        return Reply::json(200, { { "mobile_drop_folder", folder } });
    });
    cloud.on("PUT", "/v1/users/me/desktops/{id}/heartbeat", [desks, desktop](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        // A heartbeat only asks whether the desktop is known; no time is recorded.
        if (!desks->desktops.contains(desktop(req)))
            return Reply::json(404, { { "error", "no such desktop" } });
        return Reply::json(200, { { "ok", true } });
    });
    cloud.on("POST", "/v1/users/me/desktops/{id}/paired-devices", [desks, desktop](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object() || !body.contains("device_id"))
            return Reply::json(422, { { "error", "device_id missing" } });
        std::lock_guard lock(desks->mutex);
        if (!desks->desktops.contains(desktop(req)))
            return Reply::json(404, { { "error", "no such desktop" } });
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count();
        // Each call appends, so pairing the same device_id twice lists it twice. The fingerprint
        // arrives as device_pubkey_fp and is kept as phone_pubkey_fp. Both times are Unix seconds
        // of the pairing.
        desks->devices[desktop(req)].push_back({ { "device_id", body["device_id"] },
            { "device_name", body.value("device_name", "") }, { "phone_pubkey_fp", body.value("device_pubkey_fp", "") },
            { "paired_at", now }, { "last_seen_at", now } });
        return Reply::json(200, { { "device_id", body["device_id"] } });
    });
    cloud.on("GET", "/v1/users/me/desktops/{id}/paired-devices", [desks, desktop](const RecordedRequest& req) {
        std::lock_guard lock(desks->mutex);
        auto it = desks->devices.find(desktop(req));
        // find() is used so that listing doesn't add an entry; an unknown desktop answers 200 with
        // an empty list, not 404.
        return Reply::json(200,
            { { "paired_devices",
                it == desks->devices.end() ? nlohmann::json::array() : nlohmann::json(it->second) } });
    });
    cloud.on("DELETE", "/v1/users/me/desktops/{id}/paired-devices/{device}",
        [desks, desktop, device](const RecordedRequest& req) {
            std::lock_guard lock(desks->mutex);
            // For an id without phones this makes an empty list, whose size can't change below, so
            // an unknown desktop answers "no such device" as well.
            auto& list = desks->devices[desktop(req)];
            auto before = list.size();
            std::erase_if(list, [&](const nlohmann::json& d) { return d.value("device_id", "") == device(req); });
            if (list.size() == before)
                return Reply::json(404, { { "error", "no such device" } });
            return Reply::text(204, "");
        });
}

} // namespace qv::testing::fake_cloud
