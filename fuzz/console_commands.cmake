# The typed commands are the console program's own.
target_link_libraries(fuzz_${name} PRIVATE quorvel_console)
