# Sourced by the fuzz scripts: configures the fuzz build folder $build of
# the checkout $root (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and builds one target with BRULON_BUILD_JOBS jobs (default 4).
#   build_fuzz_target fuzz_xml_loader
build_fuzz_target() {
  local sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_CXX_FLAGS="$sanitizers -fsanitize=fuzzer-no-link" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DBRULON_BUILD_FUZZ=ON -DBRULON_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target "$1" -j"${BRULON_BUILD_JOBS:-4}"
}
