#pragma once
// Every part of the COM and media stand-in at once, for callers that use most
// of it (the camera library, the frame-server harness).

#include "mf/attributes.hpp"
#include "mf/base.hpp"
#include "mf/com.hpp"
#include "mf/descriptors.hpp"
#include "mf/events.hpp"
#include "mf/guids.hpp"
#include "mf/media_type.hpp"
#include "mf/platform.hpp"
#include "mf/propvariant.hpp"
#include "mf/registry.hpp"
#include "mf/sample.hpp"
#include "mf/sensor_profile.hpp"
#include "mf/source.hpp"
#include "mf/virtual_camera.hpp"
