/*
 * The modal's body is empty: the references passed in stay unchanged.
 */
#include "application.hpp"
#include "screens.hpp"

namespace quorvel::app {

void show_guide_modal(std::size_t, bool&, ReceiverApp&, const engine::EngineSnapshot&, std::optional<std::size_t>&) {}

}  // namespace quorvel::app
