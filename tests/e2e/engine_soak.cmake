target_link_libraries(${target} PRIVATE quorvel_test_phone)
add_dependencies(${target} quorvel-test-phone)
