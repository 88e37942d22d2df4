# Included by bench/codec/compare.sh into the configuration of the tree it
# compares (CMAKE_PROJECT_INCLUDE, right after that tree's project()): the
# codec benchmark's programs from this folder's sources, linked with that
# tree's own libraries and built with its own settings (build type, per-source
# options), so that each revision's decoder is timed as that revision builds
# it. The libraries are defined later in the tree's configuration; names are
# resolved when the build system is generated.
include_guard(GLOBAL)
add_executable(compare_decode_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/decode_bench.cpp)
set_target_properties(compare_decode_bench PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
if(WIN32)
  target_link_libraries(compare_decode_bench PRIVATE compress lzh_decode host_win32)
else()
  target_link_libraries(compare_decode_bench PRIVATE compress lzh_decode host_posix)
  add_executable(compare_encode_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/encode_bench.cpp)
  set_target_properties(compare_encode_bench PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
  target_link_libraries(compare_encode_bench PRIVATE lzh_encode lzh_decode)
endif()
