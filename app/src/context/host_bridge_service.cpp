// Start-up takes the main window's first script from the embedded copy.
#include "application/services.h"
#include "context/assets.h"

QV_STARTUP_SERVICE(host_bridge_script, [] { return std::string(qv::context::host_bridge_script()); });
