# Every external library, found once. Debian 12 packages; see scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 CONFIG REQUIRED)

pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# The libjpeg interface, for JPEG files written with exact header fields.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(GUI REQUIRED IMPORTED_TARGET glfw3 gl freetype2 x11 gio-2.0)
# GTK and AppIndicator: only their headers; the tray thread loads the
# libraries when it starts (receiver/app/platform/gtk_library.cpp).
pkg_check_modules(GTK REQUIRED gtk+-3.0 ayatana-appindicator3-0.1)

# libimgui-dev ships one static library with its back-ends and a pkg-config file.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

# stb is header-only.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

# The segmentation network: ONNX bytes read with libonnx's protobuf classes and
# checker, run on XNNPACK (one thread; pthreadpool is only its interface).
find_package(Protobuf REQUIRED)
find_package(ONNX CONFIG REQUIRED)
find_path(XNNPACK_INCLUDE_DIR xnnpack.h REQUIRED)
find_library(XNNPACK_LIB XNNPACK REQUIRED)
find_library(PTHREADPOOL_LIB pthreadpool REQUIRED)
add_library(xnnpack_dep INTERFACE)
target_include_directories(xnnpack_dep SYSTEM INTERFACE ${XNNPACK_INCLUDE_DIR})
target_link_libraries(xnnpack_dep INTERFACE ${XNNPACK_LIB} ${PTHREADPOOL_LIB})

if(QUORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
