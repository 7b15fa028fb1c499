# The XNNPACK side of bench/onnxruntime/compare, which times it in turns with ONNX Runtime.
add_executable(bench_mask_runs ${CMAKE_CURRENT_SOURCE_DIR}/onnxruntime/mask_runs.cpp)
target_link_libraries(bench_mask_runs PRIVATE quorvel_receiver)
add_dependencies(bench_${name} bench_mask_runs)
