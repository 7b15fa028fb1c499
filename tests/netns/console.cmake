target_link_libraries(${target} PRIVATE quorvel_test_phone OpenSSL::Crypto PkgConfig::GST)
add_dependencies(${target} quorvel-test-phone quorvel)
