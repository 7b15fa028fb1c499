target_link_libraries(bench_${name} PRIVATE PkgConfig::IMGUI PkgConfig::GUI)
add_dependencies(bench_${name} quorvel-app)
target_compile_definitions(bench_${name} PRIVATE QUORVEL_APP_PATH="$<TARGET_FILE:quorvel-app>")
