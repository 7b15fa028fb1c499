# The look pass is measured on a picture of the benchmarks' stream, read with the test phone's file reader.
target_link_libraries(bench_media_frames PRIVATE quorvel_test_phone)
