# The real pointer on the test's X server (XTest).
target_link_libraries(${target} PRIVATE X11 Xtst)
