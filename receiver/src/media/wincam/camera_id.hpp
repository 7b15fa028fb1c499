#pragma once
// The virtual camera's fixed identity, shared by the camera library (which
// registers its class under it) and the receiver (which registers the camera
// with the same id and removes it again): the class id of the camera's media
// source, its 38-character registry form, and the name programs list. The
// texts view literals, so their data() is null-terminated as wide strings need.

#include <string_view>

#include "mf/base.hpp"

namespace quorvel::media {

inline constexpr GUID camera_class_id{0xF87BC1A7, 0x82EC, 0x4DCF, {0xB4, 0x75, 0x3F, 0x18, 0x3A, 0x2F, 0x2F, 0x83}};
inline constexpr std::u16string_view camera_class_id_text = u"{f87bc1a7-82ec-4dcf-b475-3f183a2f2f83}";
inline constexpr std::u16string_view camera_friendly_name = u"Quorvel";

}  // namespace quorvel::media
