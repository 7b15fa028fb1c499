/*
 * Drawing the side panel does nothing here: a call returns at once.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_side_panel(ReceiverApp&, const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
