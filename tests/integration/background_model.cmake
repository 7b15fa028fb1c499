# The network's own code, which the programs load as a library of its own.
target_link_libraries(${target} PRIVATE quorvel_segmentation)
