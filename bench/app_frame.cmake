target_link_libraries(bench_${name} PRIVATE quorvel_app)
