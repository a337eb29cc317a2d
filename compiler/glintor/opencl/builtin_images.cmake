# The built-in declarations the library embeds: a build tool, made from the
# same instance set-up as the library's compilations, precompiles the header
# with the installed Clang 14 and writes the texts and images as one source
# of the library. Included from the library's CMakeLists.txt.
set(sImageDir ${CMAKE_CURRENT_BINARY_DIR}/opencl_builtins)
set(sImageSource ${sImageDir}/ocl_builtin_data.cpp)
add_executable(glintor_builtin_images_tool
  ${CMAKE_CURRENT_LIST_DIR}/builtin_images_tool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clang_frontend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlu_target_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../target/qlu_triple.cpp)
target_include_directories(glintor_builtin_images_tool PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(glintor_builtin_images_tool PRIVATE kt4n_clang)
# A build step is no test: leaks of the one-shot tool are not reported.
add_custom_command(OUTPUT ${sImageSource}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${sImageDir}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:glintor_builtin_images_tool> ${CMAKE_CURRENT_LIST_DIR}/ocl_builtins.cl ${sImageSource} ${sImageDir}
  DEPENDS glintor_builtin_images_tool ${CMAKE_CURRENT_LIST_DIR}/ocl_builtins.cl
  COMMENT "Precompiling the OpenCL C built-in declarations"
  VERBATIM)
target_sources(glintor_kt4n_internal PRIVATE ${sImageSource})
