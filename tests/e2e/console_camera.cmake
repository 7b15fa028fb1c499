target_link_libraries(${target} PRIVATE quorvel_frame_server quorvel_test_phone)
add_dependencies(${target} quorvel quorvel-test-phone quorvel-regsvr quorvel_camera)
target_compile_definitions(${target} PRIVATE
  QUORVEL_CAMERA_LIBRARY="$<TARGET_FILE:quorvel_camera>"
  QUORVEL_REGSVR="$<TARGET_FILE:quorvel-regsvr>")
