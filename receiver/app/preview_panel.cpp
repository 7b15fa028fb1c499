/*
 * Draws nothing: show_preview ignores both arguments and returns at once.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_preview(ReceiverApp&, const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
