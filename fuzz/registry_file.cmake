# The registry file's reader is private to the stand-in library.
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/receiver/mf/src)
