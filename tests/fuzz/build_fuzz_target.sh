#!/bin/bash
# Configures (once) and builds a libFuzzer tree of the engine: clang, the
# engine libraries instrumented for the fuzzer, no tests and no front-end.
# Usage: build_fuzz_target.sh BUILD_FOLDER TARGET_NAME
# The binary is BUILD_FOLDER/fuzz/fuzz_TARGET_NAME. Shared by
# run_png_fuzz.sh and run_jpeg_fuzz.sh.
set -euo pipefail
build=${1:?usage: build_fuzz_target.sh BUILD_FOLDER TARGET_NAME}
target=${2:?usage: build_fuzz_target.sh BUILD_FOLDER TARGET_NAME}
root=$(cd "$(dirname "$0")/../.." && pwd)
# -O1 with debug information and the assertions on, as sanitizer runs want.
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVAR_FUZZ=ON \
    -DTOLVAR_TESTS=OFF -DTOLVAR_GUI=OFF -DTOLVAR_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
nice cmake --build "$build" -j2 --target "fuzz_$target" >/dev/null
