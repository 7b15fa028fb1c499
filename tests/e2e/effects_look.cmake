target_link_libraries(${target} PRIVATE quorvel_gui_test_support)
add_dependencies(${target} quorvel-test-phone)
