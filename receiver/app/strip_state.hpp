#pragma once
// StripState: The bottom strip's block of the application object (status line, recent captures, thumbnails, snapshot request, applied scene, rename); touched only on the UI thread.

namespace quorvel::app {

struct StripState {};

}  // namespace quorvel::app
