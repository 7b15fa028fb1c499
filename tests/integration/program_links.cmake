add_dependencies(${target} quorvel quorvel-app quorvel-test-phone)
