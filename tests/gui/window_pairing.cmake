# The real pointer on the test's X server, the test phone, and the engine
# harness of the end-to-end suites.
target_link_libraries(${target} PRIVATE Xtst X11 quorvel_test_phone)
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
add_dependencies(${target} quorvel-test-phone)
