target_link_libraries(${target} PRIVATE quorvel_frame_server quorvel_camera_feed)
add_dependencies(${target} quorvel_camera)
target_compile_definitions(${target} PRIVATE QUORVEL_CAMERA_LIBRARY="$<TARGET_FILE:quorvel_camera>")
