target_link_libraries(${target} PRIVATE quorvel_app)
# The fixed-advance text measurer (header only).
target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/gui/support)
