# The real windowed program on an X server of its own, driven through XTest;
# the virtual camera read back through the frame-server harness.
target_link_libraries(${target} PRIVATE quorvel_e2e_test_support)
