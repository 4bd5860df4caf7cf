#include "shell/gtk/links.h"

#include <string>

#include "shell/link_policy.h"

namespace qv::shell::gtk {
namespace {

struct NavigationFacts {
    std::string uri;
    bool gesture = false;
};

NavigationFacts facts_of(WebKitNavigationAction* action)
{
    NavigationFacts out;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
        const char* uri = webkit_uri_request_get_uri(request);
        out.uri = uri ? uri : "";
    }
    // A script's click() is a followed link too; only the web view's own gesture flag counts,
    // and the window's received press decides in the end (UserGesture).
    out.gesture = webkit_navigation_action_is_user_gesture(action);
    return out;
}

// Every navigation of a window's web view, its sub-frames' included: own pages and the
// gateway's load; a link the user followed to an http(s) address goes to the system browser,
// once per press; the rest is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* gesture = static_cast<UserGesture*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto facts = facts_of(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    LinkAction action = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? decide_new_view(facts.uri, facts.gesture)
                                                                              : decide_navigation(facts.uri, facts.gesture);
    if (action == LinkAction::Stay) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (action == LinkAction::OpenOutside && take_gesture(*gesture, LINK_GESTURE_WINDOW))
        (void)open_outside(facts.uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The presses the window receives; the web view handles them after this.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* gesture = static_cast<UserGesture*>(data);
    auto now = UserGesture::Clock::now();
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
        gesture->pressed(now);
    else if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_KEY_RELEASE)
        gesture->released(now);
    return FALSE;
}

// A page that opens an empty window and then sets its address (the terminal's link add-on
// does) gets this hidden web view: no bridge, no window, its one http(s) address handed to the
// system browser, and gone right after or within seconds.
class LinkCatcher {
public:
    static GtkWidget* make(WebKitWebView* opener)
    {
        auto* self = new LinkCatcher;
        WebKitUserContentManager* bare = webkit_user_content_manager_new();
        self->m_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", bare,
                                               nullptr));
        g_object_unref(bare);
        g_object_ref_sink(self->m_view);
        g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(on_policy), self);
        g_signal_connect(self->m_view, "create", G_CALLBACK(no_view), nullptr);
        self->m_timeout = g_timeout_add_seconds(10, &LinkCatcher::timed_out, self);
        return self->m_view;
    }

private:
    static GtkWidget* no_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto facts = facts_of(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        if (facts.uri.empty() || facts.uri == "about:blank") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (!self->m_used) {
            self->m_used = true;
            if (opens_outside(facts.uri))
                (void)open_outside(facts.uri);
            if (!self->m_idle)
                self->m_idle = g_idle_add(&LinkCatcher::done, self);
        }
        return TRUE;
    }

    static gboolean done(gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        self->m_idle = 0;
        self->end();
        return G_SOURCE_REMOVE;
    }

    static gboolean timed_out(gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        self->m_timeout = 0;
        self->end();
        return G_SOURCE_REMOVE;
    }

    void end()
    {
        if (m_idle)
            g_source_remove(m_idle);
        if (m_timeout)
            g_source_remove(m_timeout);
        g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_view);
        g_object_unref(m_view);
        delete this;
    }

    GtkWidget* m_view = nullptr;
    guint m_timeout = 0;
    guint m_idle = 0;
    bool m_used = false;
};

} // namespace

bool take_gesture(UserGesture& gesture, std::chrono::milliseconds window)
{
    return gesture.take(UserGesture::Clock::now(), window);
}

void watch_links(WebKitWebView* view, UserGesture& gesture)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &gesture);
    for (const char* press : { "button-press-event", "button-release-event", "key-press-event", "key-release-event" })
        g_signal_connect(view, press, G_CALLBACK(on_press), &gesture);
}

GtkWidget* new_view_for(WebKitWebView* view, WebKitNavigationAction* action, UserGesture& gesture)
{
    auto facts = facts_of(action);
    if (decide_new_view(facts.uri, facts.gesture) == LinkAction::OpenOutside) {
        if (take_gesture(gesture, LINK_GESTURE_WINDOW))
            (void)open_outside(facts.uri);
        return nullptr;
    }
    if (facts.gesture && (facts.uri.empty() || facts.uri == "about:blank") && take_gesture(gesture, LINK_GESTURE_WINDOW))
        return LinkCatcher::make(view);
    return nullptr;
}

} // namespace qv::shell::gtk
