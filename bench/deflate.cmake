# Benchmark of the optimal DEFLATE compressor against libzopfli and
# libdeflate on the filtered scanlines of a folder of PNG files.
# Needs Debian's libzopfli-dev (apt-get install libzopfli-dev). Run by hand:
#   deflate_bench PNG_FOLDER [--iterations 15] [--threads 2]
# (for example the png folder of scripts/fetch_test_images.sh DEST)
# Without the peer library the benchmark is left out, and the rest builds.
find_library(ZOPFLI_LIBRARY zopfli)
find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h)
if(NOT ZOPFLI_LIBRARY OR NOT ZOPFLI_INCLUDE_DIR)
  message(STATUS "deflate_bench left out: libzopfli-dev is not installed")
  return()
endif()
add_executable(deflate_bench ${CMAKE_CURRENT_LIST_DIR}/deflate_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/deflate_bench_scanlines.cpp)
target_include_directories(deflate_bench PRIVATE ${ZOPFLI_INCLUDE_DIR})
target_link_libraries(deflate_bench PRIVATE tolvar_codec ${ZOPFLI_LIBRARY} PkgConfig::ZLIB PkgConfig::DEFLATE)
