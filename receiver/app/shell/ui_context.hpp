#pragma once
// State the theme keeps beside an ImGui context: one object of each type
// per context, made on first use on the UI thread and destroyed with the
// context (through its shutdown hook). ImGui's own storage holds only ints,
// floats and pointers; this holds whatever a widget needs, such as the focus
// chain and the switches' animation instants.

#include <memory>
#include <typeindex>

#include <imgui.h>

namespace quorvel::app {

namespace detail {
using Factory = std::shared_ptr<void> (*)();
void* context_object(ImGuiContext* context, std::type_index type, Factory make);
}  // namespace detail

// The current context's object of type T.
template <class T>
T& per_context() {
    return *static_cast<T*>(detail::context_object(ImGui::GetCurrentContext(), std::type_index(typeid(T)),
                                                   [] { return std::static_pointer_cast<void>(std::make_shared<T>()); }));
}

}  // namespace quorvel::app
