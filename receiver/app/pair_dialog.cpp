/*
 * The modal's body is empty: calling it draws and changes nothing.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_pair_modal(ReceiverApp&, const engine::EngineSnapshot&, const std::string&, std::chrono::nanoseconds) {}

}  // namespace quorvel::app
