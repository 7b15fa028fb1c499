target_link_libraries(${target} PRIVATE quorvel_app)
