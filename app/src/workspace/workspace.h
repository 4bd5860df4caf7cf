#pragma once
// The workspace commands: file browser, memory files and attachments.

#include "dispatch/feature.h"

namespace qv::gateway_lifecycle {
class ChatWindow;
}

namespace qv::workspace {

// Sending the attachments opens the chat through `chat`, which outlives the feature.
class WorkspaceFeature final : public dispatch::Feature {
public:
    explicit WorkspaceFeature(gateway_lifecycle::ChatWindow& chat) : m_chat(chat) { }
    std::string_view name() const override { return "workspace"; }
    // The memory files'.
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;

private:
    gateway_lifecycle::ChatWindow& m_chat;
};

} // namespace qv::workspace
