# The earlier engine, the baseline of the mask benchmark.
target_include_directories(bench_segmentation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(bench_segmentation PRIVATE opencv_dnn_dep)
