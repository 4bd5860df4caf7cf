#pragma once
// The blocking client of the cloud's desktop API: this machine's desktop record, its
// heartbeat, the drop folder and the paired phones. One HTTP exchange per call, 10 s overall.

#include <memory>
#include <string>
#include <vector>

#include "cloud/client.h"
#include "core/json.h"
#include "pairing/pairing_error.h"

namespace qv::pairing {

class VoraHttp {
public:
    virtual ~VoraHttp() = default;
    virtual Result<Json> put_desktop(const std::string& instance_id, const Json& record) = 0;
    virtual Result<void> delete_desktop(const std::string& instance_id) = 0;
    virtual Result<Json> post_paired_device(const std::string& instance_id, const Json& record) = 0;
    virtual Result<std::vector<Json>> get_paired_devices(const std::string& instance_id) = 0;
    virtual Result<void> delete_paired_device(const std::string& instance_id, const std::string& device_id) = 0;
    virtual Result<void> put_heartbeat(const std::string& instance_id, const OrderedJson& record) = 0;
    virtual Result<Json> post_drop_folder(const std::string& instance_id, const Json& record) = 0;
};

class LiveVoraHttp final : public VoraHttp {
public:
    // The client's token source is asked for every request, so a sign-in reaches a client
    // that already exists.
    explicit LiveVoraHttp(cloud::Client cloud);
    Result<Json> put_desktop(const std::string& instance_id, const Json& record) override;
    Result<void> delete_desktop(const std::string& instance_id) override;
    Result<Json> post_paired_device(const std::string& instance_id, const Json& record) override;
    Result<std::vector<Json>> get_paired_devices(const std::string& instance_id) override;
    Result<void> delete_paired_device(const std::string& instance_id, const std::string& device_id) override;
    Result<void> put_heartbeat(const std::string& instance_id, const OrderedJson& record) override;
    Result<Json> post_drop_folder(const std::string& instance_id, const Json& record) override;

private:
    Result<std::string> exchange(const std::string& method, const std::string& path, const std::string* body);
    cloud::Client m_cloud;
};

} // namespace qv::pairing
