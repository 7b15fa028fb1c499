# Sanitizer and fuzzing flags, applied to everything the build compiles.
if(QUORVEL_SANITIZE STREQUAL "address")
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(QUORVEL_SANITIZE STREQUAL "thread")
  set(sanitize_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVEL_SANITIZE must be address, thread or empty, not '${QUORVEL_SANITIZE}'")
endif()
if(sanitize_flags)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
endif()

if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (CXX=clang++-16)")
  endif()
  # libstdc++ 12 hides std::expected from compilers that do not announce
  # C++20 concepts in full; clang 16 has what <expected> needs.
  add_compile_options(-Wno-macro-redefined -Wno-builtin-macro-redefined -D__cpp_concepts=202002L)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
