target_link_libraries(${target} PRIVATE quorvel_test_phone)
add_dependencies(${target} quorvel-test-phone)
add_dependencies(${target} quorvel_early_thread)
target_compile_definitions(${target} PRIVATE
  QUORVEL_EARLY_THREAD_LIBRARY="$<TARGET_FILE:quorvel_early_thread>")
