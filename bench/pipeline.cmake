# The benchmarks' stream is read with the test phone's file reader.
target_link_libraries(bench_pipeline PRIVATE quorvel_test_phone)
