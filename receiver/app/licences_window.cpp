#include "screens.hpp"

namespace quorvel::app {

void licences_window() {}

}  // namespace quorvel::app
