#pragma once
// EffectsTabState: The Effects tab's block of the application object (blur strength, built-in picture tiles, the own picture and its picker worker, the background message).

namespace quorvel::app {

struct EffectsTabState {};

}  // namespace quorvel::app
