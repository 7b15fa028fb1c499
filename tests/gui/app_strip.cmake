add_dependencies(${target} quorvel-test-phone)
