# Pre-encoded test video comes from the tests' encoder helper.
target_sources(bench_pipeline PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/encoded_stream.cpp)
target_include_directories(bench_pipeline PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
