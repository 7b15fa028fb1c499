# The open-source notices built into the windowed program: generated at build
# time from the Debian copyright files of the packages behind every library,
# header-only library, font and GStreamer plug-in the programs use, and the
# segmentation model's own notice.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_file(NOTICES_JSON_HEADER nlohmann/json.hpp REQUIRED)
find_file(NOTICES_CLI11_HEADER CLI/CLI.hpp REQUIRED)
set(NOTICES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/notices_text.cpp)
set(NOTICES_SCRIPT ${PROJECT_SOURCE_DIR}/tools/notices/generate_notices.py)
set(NOTICES_MODEL ${PROJECT_SOURCE_DIR}/receiver/assets/segmentation-model-license.txt)
set(NOTICES_ELEMENTS appsrc appsink queue tee fakesink videoconvert videoscale videoflip videorate h264parse
  h265parse avdec_h264 avdec_h265 vah264dec vah265dec mp4mux matroskamux qtdemux matroskademux filesink filesrc
  decodebin taginject audioconvert aacparse avenc_aac videotestsrc textoverlay autovideosink v4l2sink)
add_custom_command(
  OUTPUT ${NOTICES_CPP}
  COMMAND ${Python3_EXECUTABLE} ${NOTICES_SCRIPT} --output ${NOTICES_CPP} --product "Quorvel ${PROJECT_VERSION}"
          --model-notice ${NOTICES_MODEL}
          --fonts ${INTER_REGULAR_FONT} ${INTER_SEMIBOLD_FONT} ${FALLBACK_FONT}
          --gstreamer ${GST_LINK_LIBRARIES}
          --elements ${NOTICES_ELEMENTS}
          --libraries ${GUI_LINK_LIBRARIES} ${IMGUI_LINK_LIBRARIES} ${AVAHI_LINK_LIBRARIES} ${TURBOJPEG_LINK_LIBRARIES}
                      ${QRENCODE_LINK_LIBRARIES} ${XNNPACK_LIB} ${PTHREADPOOL_LIB} $<TARGET_FILE:OpenSSL::SSL>
                      $<TARGET_FILE:OpenSSL::Crypto> $<TARGET_FILE:fmt::fmt> $<TARGET_FILE:spdlog::spdlog>
                      $<TARGET_FILE:onnx> $<TARGET_FILE:protobuf::libprotobuf> ${STB_INCLUDE_DIR}/stb_image.h
                      ${NOTICES_JSON_HEADER} ${NOTICES_CLI11_HEADER}
  DEPENDS ${NOTICES_SCRIPT} ${NOTICES_MODEL}
  COMMENT "Gathering the open-source notices"
  VERBATIM)
target_sources(quorvel_app PRIVATE ${NOTICES_CPP})
