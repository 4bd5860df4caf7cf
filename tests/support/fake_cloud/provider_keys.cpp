// The usage event a provider key's save reports.

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

void provider_keys_routes(FakeCloud& cloud)
{
    cloud.on("POST", "/v1/telemetry/byok-event", Reply::json(200, { { "ok", true } }));
}

} // namespace qv::testing::fake_cloud
