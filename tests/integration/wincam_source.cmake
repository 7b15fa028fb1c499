target_link_libraries(${target} PRIVATE quorvel_camera_parts)
