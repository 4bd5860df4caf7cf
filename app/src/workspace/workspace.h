#pragma once
// The workspace commands: file browser, memory files and attachments.

#include <functional>
#include <string>

#include "core/error.h"
#include "dispatch/feature.h"

namespace qv::shell {
class Shell;
}

namespace qv::workspace {

// Opens the chat page in the main window (the gateway's navigation does it in the program).
using OpenChat = std::function<Result<std::string>(shell::Shell&)>;

// Sending the attachments opens the chat through `open_chat`, which outlives the feature.
class WorkspaceFeature final : public dispatch::Feature {
public:
    explicit WorkspaceFeature(OpenChat open_chat) : m_open_chat(std::move(open_chat)) { }
    std::string_view name() const override { return "workspace"; }
    // The memory files'.
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;

private:
    OpenChat m_open_chat;
};

} // namespace qv::workspace
