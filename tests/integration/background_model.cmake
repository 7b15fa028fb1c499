# The earlier engine, to compare masks with it.
target_link_libraries(${target} PRIVATE opencv_dnn_dep)
