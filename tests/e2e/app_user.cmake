# The real windowed program on an X server of its own, driven through XTest;
# the virtual camera read back through the frame-server harness.
target_link_libraries(${target} PRIVATE quorvel_gui_test_support quorvel_frame_server quorvel_test_phone X11 Xtst)
add_dependencies(${target} quorvel-app quorvel-test-phone quorvel-regsvr quorvel_camera)
target_compile_definitions(${target} PRIVATE
  QUORVEL_CAMERA_LIBRARY="$<TARGET_FILE:quorvel_camera>"
  QUORVEL_REGSVR="$<TARGET_FILE:quorvel-regsvr>")
