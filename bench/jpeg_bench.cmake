# The JPEG road's stand-in for "core -run -l" (see jpeg_bench.sh).
add_executable(jpeg_transcode_bench ${CMAKE_CURRENT_LIST_DIR}/jpeg_transcode_bench.cpp)
target_link_libraries(jpeg_transcode_bench PRIVATE tolvar_jpg)
