#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time (seconds, default 30).
# A crash fails the run; its input is left in build-fuzz/artifacts/, to be kept in
# fuzz/regressions/<target>/ once mended (the test suite replays those inputs too).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
# libstdc++ 12 hides std::expected from clang 16, whose concepts lack only a macro bump.
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=fuzzer-no-link,address,undefined -fsanitize-coverage-ignorelist=$root/fuzz/coverage_ignore.txt" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZEMBRIX_FUZZ=ON -DZEMBRIX_TESTS=OFF -DZEMBRIX_DESKTOP=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
# The targets carry their own zstd, as the programs do.
"$root/tests/support/check_zstd_linking.sh" "$build"/fuzz/fuzz_*
mkdir -p "$build/artifacts"
for bin in "$build"/fuzz/fuzz_*; do
    name=$(basename "$bin")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    seeds="$root/fuzz/corpus/${name#fuzz_}"
    regressions="$root/fuzz/regressions/${name#fuzz_}"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
    [ -d "$regressions" ] && cp -n "$regressions"/* "$corpus"/ 2>/dev/null || true
    echo "fuzzing $name for ${seconds}s" >&2
    "$bin" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 -print_final_stats=0 \
        -artifact_prefix="$build/artifacts/$name-" "$corpus" 2>"$build/$name.log" || {
        tail -n 40 "$build/$name.log" >&2
        echo "$name found a failure; input kept in $build/artifacts" >&2
        exit 1
    }
    tail -n 1 "$build/$name.log" >&2
done
