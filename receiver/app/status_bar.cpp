/*
 * Drawing the status bar does nothing here: a call returns at once.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_status_bar(ReceiverApp&, const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
