/*
 * Times one start-up with a single Probe shared by two callbacks. The window's first map event
 * stores a wall-clock time; a script injected at document start posts the page's DOMContentLoaded
 * time, and that message triggers the printed line. All values count milliseconds since the Unix
 * epoch, so they can be subtracted from each other.
 */
#include "shell/gtk/startup_probe.h"

#include <chrono>
#include <cstdio>

namespace qv::shell::gtk {
namespace {

struct Probe {
    double main_ms = 0;
    double mapped_ms = 0;
    bool reported = false;
};

double now_epoch_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    // Only the first mapping counts; 0 stands for not mapped yet, and is what gets printed if the
    // page reports first.
    if (probe->mapped_ms == 0)
        probe->mapped_ms = now_epoch_ms();
    return FALSE;
}

void on_dcl(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    // The injected script runs again in each document loaded later, so only the first message is
    // printed.
    if (probe->reported)
        return;
    probe->reported = true;
    double dcl = jsc_value_to_double(webkit_javascript_result_get_js_value(result));
    std::printf("STARTUP %.3f %.3f %.3f\n", probe->main_ms, probe->mapped_ms, dcl);
    std::fflush(stdout);
}

// The same name is spelt out in the script's messageHandlers and in the signal detail below;
// change all three together.
constexpr const char* HANDLER = "qvStartupProbe";
constexpr const char* DCL_SCRIPT = R"JS(document.addEventListener('DOMContentLoaded', function () {
  window.webkit.messageHandlers.qvStartupProbe.postMessage(performance.timeOrigin + performance.now());
});)JS";

} // namespace

void arm_startup_probe(GtkWidget* window, WebKitUserContentManager* content, double main_ms)
{
    // Lives as long as the program: the probe reports once.
    auto* probe = new Probe {.main_ms = main_ms};
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), probe);
    // In a world of its own: the page's scripts see nothing of it.
    webkit_user_content_manager_register_script_message_handler_in_world(content, HANDLER, "qv-startup-probe");
    g_signal_connect(content, "script-message-received::qvStartupProbe", G_CALLBACK(on_dcl), probe);
    WebKitUserScript* script = webkit_user_script_new_for_world(DCL_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "qv-startup-probe",
                                                                nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace qv::shell::gtk
