/*
 * The modal's body is empty: calling it draws and changes nothing.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_confirm_modal(ReceiverApp&, const engine::EngineSnapshot&, const engine::pairing_view::Code&) {}

}  // namespace quorvel::app
