# The real pointer on the test's X server.
target_link_libraries(${target} PRIVATE Xtst X11)
