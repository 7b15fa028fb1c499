// The virtual-camera library. For now it only tells its version.
#include "core/version.hpp"

extern "C" __attribute__((visibility("default"))) const char* quorvel_camera_version() {
    return quorvel::version;
}
