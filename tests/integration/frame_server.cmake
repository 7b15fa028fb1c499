# A small camera library of the test's own, the harness, and the programs the
# test runs.
if(NOT TARGET quorvel_test_camera)
  add_library(quorvel_test_camera SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/test_camera/test_camera.cpp)
  target_include_directories(quorvel_test_camera PRIVATE ${PROJECT_SOURCE_DIR}/receiver/mf/src)
  target_link_libraries(quorvel_test_camera PRIVATE quorvel_mf)
  set_target_properties(quorvel_test_camera PROPERTIES CXX_VISIBILITY_PRESET hidden)
endif()
target_link_libraries(${target} PRIVATE quorvel_frame_server quorvel_test_phone)
add_dependencies(${target} quorvel_test_camera quorvel-regsvr quorvel-frame-server quorvel_camera)
target_compile_definitions(${target} PRIVATE
  QUORVEL_TEST_CAMERA="$<TARGET_FILE:quorvel_test_camera>"
  QUORVEL_CAMERA_LIBRARY="$<TARGET_FILE:quorvel_camera>"
  QUORVEL_REGSVR="$<TARGET_FILE:quorvel-regsvr>"
  QUORVEL_FRAME_SERVER="$<TARGET_FILE:quorvel-frame-server>"
  QUORVEL_INSTALL_CAMERA="${PROJECT_BINARY_DIR}/receiver/install-camera.cmd")
