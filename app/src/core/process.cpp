#include "core/process.h"

namespace qv::proc {

Result<Output> run_capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout,
                           std::optional<std::string> stdin_data)
{
    CaptureOptions capture;
    capture.timeout = timeout;
    capture.stdin_data = std::move(stdin_data);
    return run_capture(std::move(options), std::move(capture));
}

} // namespace qv::proc
