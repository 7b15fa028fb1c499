# The console program and the test phone run as child processes.
target_sources(bench_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(bench_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/tests/e2e)
target_compile_definitions(bench_memory PRIVATE QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
target_link_libraries(bench_memory PRIVATE quorvel_test_phone)
add_dependencies(bench_memory quorvel quorvel-test-phone)
# The programs run with the frame-counting tracer.
target_compile_definitions(bench_memory PRIVATE QUORVEL_FRAME_COUNTER_DIR="${QUORVEL_FRAME_COUNTER_DIR}")
add_dependencies(bench_memory quorvelframecount)
