# The PNG codec benchmarks (run by hand, not part of CI). Included from
# bench/CMakeLists.txt.
add_executable(png_codec_decode_bench ${CMAKE_CURRENT_LIST_DIR}/png_codec_decode_bench.cpp)
target_link_libraries(png_codec_decode_bench PRIVATE tolvar_codec PkgConfig::PNG)
add_executable(png_codec_encode_bench ${CMAKE_CURRENT_LIST_DIR}/png_codec_encode_bench.cpp)
target_link_libraries(png_codec_encode_bench PRIVATE tolvar_codec_search PkgConfig::PNG)
