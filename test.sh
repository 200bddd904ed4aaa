#!/usr/bin/env bash
# Sets up and builds, then runs the whole test suite: the CTest suite, the same suite once
# more under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets briefly.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== sanitizer build ==" >&2
generator=()
[ -f "$root/build-asan/CMakeCache.txt" ] || generator=(-G Ninja)
# The desktop program is built too, so that its own code runs under the sanitizers in every
# test that does not need the web view (those carry the no-sanitize label).
cmake -S "$root" -B "$root/build-asan" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DZEMBRIX_SANITIZE=ON -DZEMBRIX_DESKTOP=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:suppressions="$root/tests/support/ubsan.supp" \
    ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE no-sanitize

if [ -d "$root/fuzz" ]; then
    echo "== fuzzing ==" >&2
    "$root/scripts/fuzz.sh" "${ZEMBRIX_FUZZ_SECONDS:-30}"
fi
