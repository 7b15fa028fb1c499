/*
 * Drawing the strip and polling for captures both do nothing here.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_strip(ImVec2, ImVec2, ReceiverApp&, const engine::EngineSnapshot&) {}

void ReceiverApp::poll_captures(const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
