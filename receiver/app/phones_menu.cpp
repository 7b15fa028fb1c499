#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void phones_menu(ReceiverApp&, const engine::EngineSnapshot&) {}

}  // namespace quorvel::app
