add_dependencies(${target} quorvel-app)
