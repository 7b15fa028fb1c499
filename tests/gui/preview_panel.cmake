# Real clicks on the test's X server (XTest), and the end-to-end engine
# harness streaming from the test phone.
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
target_link_libraries(${target} PRIVATE X11 Xtst)
add_dependencies(${target} quorvel-test-phone)
