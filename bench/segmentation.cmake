# The XNNPACK side of bench/onnxruntime/compare, which times it in turns with ONNX Runtime.
add_executable(bench_mask_runs ${CMAKE_CURRENT_SOURCE_DIR}/onnxruntime/mask_runs.cpp)
target_link_libraries(bench_mask_runs PRIVATE quorvel_receiver quorvel_segmentation)
target_link_libraries(bench_${name} PRIVATE quorvel_segmentation)
add_dependencies(bench_${name} bench_mask_runs)
if(QUORVEL_BUILD_TESTS)
  # Two runs asked, two times answered, so that the comparison's side keeps working.
  add_test(NAME bench.mask_runs COMMAND sh -c "echo 2 | \"$<TARGET_FILE:bench_mask_runs>\" \"${CMAKE_CURRENT_BINARY_DIR}/mask_runs_input.f32\"")
  set_tests_properties(bench.mask_runs PROPERTIES LABELS bench TIMEOUT 120 PASS_REGULAR_EXPRESSION "ready\n[0-9.]+ [0-9.]+\n")
endif()
