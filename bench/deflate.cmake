# Benchmark of the optimal DEFLATE compressor against libzopfli and
# libdeflate on the filtered scanlines of a folder of PNG files.
# Needs Debian's libzopfli-dev (apt-get install libzopfli-dev). Run by hand:
#   deflate_bench PNG_FOLDER [--iterations 15] [--threads 2]
# (for example the png folder of scripts/fetch_test_images.sh DEST)
find_library(ZOPFLI_LIBRARY zopfli REQUIRED)
find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h REQUIRED)
add_executable(deflate_bench ${CMAKE_CURRENT_LIST_DIR}/deflate_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/deflate_bench_scanlines.cpp)
target_include_directories(deflate_bench PRIVATE ${ZOPFLI_INCLUDE_DIR})
target_link_libraries(deflate_bench PRIVATE tolvar_deflate ${ZOPFLI_LIBRARY} PkgConfig::ZLIB PkgConfig::DEFLATE)
