# The windowed and console programs, the test phone and the camera library
# run as the product runs them; the camera is read by the frame-server harness.
target_sources(bench_app_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(bench_app_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/e2e)
target_compile_definitions(bench_app_stream PRIVATE
  QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVEL_CAMERA_LIBRARY="$<TARGET_FILE:quorvel_camera>"
  QUORVEL_REGSVR="$<TARGET_FILE:quorvel-regsvr>")
target_link_libraries(bench_app_stream PRIVATE quorvel_test_phone quorvel_frame_server)
add_dependencies(bench_app_stream quorvel quorvel-app quorvel-test-phone quorvel-regsvr quorvel_camera)
# The programs run with the frame-counting tracer.
target_compile_definitions(bench_app_stream PRIVATE QUORVEL_FRAME_COUNTER_DIR="${QUORVEL_FRAME_COUNTER_DIR}")
add_dependencies(bench_app_stream quorvelframecount)
