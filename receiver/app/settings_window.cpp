/*
 * Defines `show_settings` with an empty body; calling it draws nothing.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_settings(ReceiverApp&, const engine::EngineSnapshot&, bool&) {}

}  // namespace quorvel::app
