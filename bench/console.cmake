# The console program and the test phone run as child processes.
include(${CMAKE_CURRENT_SOURCE_DIR}/console_runs.cmake)
