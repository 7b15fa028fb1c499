/*
 * Keeps a table from each ImGui context to its objects by type, filling a slot on first request;
 * nothing locks it, so calls belong on one thread.
 */
#include "shell/ui_context.hpp"

#include <imgui_internal.h>

#include <unordered_map>

namespace quorvel::app::detail {
namespace {

using Objects = std::unordered_map<std::type_index, std::shared_ptr<void>>;

std::unordered_map<ImGuiContext*, Objects>& registry() {
    static std::unordered_map<ImGuiContext*, Objects> contexts;
    return contexts;
}

void forget_context(ImGuiContext* context, ImGuiContextHook*) { registry().erase(context); }

}  // namespace

void* context_object(ImGuiContext* context, std::type_index type, Factory make) {
    IM_ASSERT(context != nullptr);
    auto [entry, fresh] = registry().try_emplace(context);
    // One hook per context, added with its entry. Without the erase it triggers, a later context
    // at the same address would find the old one's objects.
    if (fresh) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_context;
        ImGui::AddContextHook(context, &hook);
    }
    std::shared_ptr<void>& object = entry->second[type];
    if (!object) object = make();
    return object.get();
}

}  // namespace quorvel::app::detail
