# The typed-address parser lives in the windowed program; it needs nothing else of it.
target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/receiver/app/panels/address_parser.cpp)
target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/receiver/app)
