# Per-folder source lists.
#
# Each source folder keeps its own sorted list in a sources.cmake beside its
# files, so that a new file touches only its own folder's list:
#
#   kt4n_sources(<target> <file>...)   in <folder>/sources.cmake; paths are
#                                      relative to that folder.
#   kt4n_source_folders(<folder>...)   in the deliverable's CMakeLists.txt; reads
#                                      each folder's sources.cmake (relative to the
#                                      calling directory). A folder without one is
#                                      a configure error, not a silent gap.

function(kt4n_sources target)
  set(files ${ARGN})
  set(sorted ${ARGN})
  list(SORT sorted)
  if(NOT "${files}" STREQUAL "${sorted}")
    string(REPLACE ";" "\n  " sorted "${sorted}")
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: keep the list sorted:\n  ${sorted}")
  endif()
  list(TRANSFORM files PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
  target_sources(${target} PRIVATE ${files})
endfunction()

function(kt4n_source_folders)
  foreach(folder ${ARGN})
    include(${CMAKE_CURRENT_SOURCE_DIR}/${folder}/sources.cmake)
  endforeach()
endfunction()
