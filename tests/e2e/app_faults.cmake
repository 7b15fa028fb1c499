# The real windowed program driven through XTest while the phone and the
# program fail; the same harness as the user suite.
target_link_libraries(${target} PRIVATE quorvel_e2e_test_support)
