# A console benchmark: the console program and the test phone run as child
# processes, with the frame-counting tracer. Included with `name` set.
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/e2e)
target_compile_definitions(bench_${name} PRIVATE QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
  QUORVEL_FRAME_COUNTER_DIR="${QUORVEL_FRAME_COUNTER_DIR}")
target_link_libraries(bench_${name} PRIVATE quorvel_test_phone)
add_dependencies(bench_${name} quorvel quorvel-test-phone quorvelframecount)
