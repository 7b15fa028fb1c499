# The benchmarks' frame-counting tracer, a GStreamer plug-in in a folder of
# its own that the benchmarks put on GST_PLUGIN_PATH of the programs they run.
add_library(quorvelframecount MODULE ${CMAKE_CURRENT_LIST_DIR}/frame_counter.cpp)
target_link_libraries(quorvelframecount PRIVATE PkgConfig::GST)
set_target_properties(quorvelframecount PROPERTIES PREFIX "libgst" OUTPUT_NAME quorvelframecount
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/frame_counter)
set(QUORVEL_FRAME_COUNTER_DIR ${CMAKE_CURRENT_BINARY_DIR}/frame_counter)
