#!/usr/bin/env bash
# Fails unless each binary given carries its zstd inside, privately: no libzstd.so among the
# libraries it needs, and no zstd symbol that it takes from other objects or offers them
# through its dynamic symbol table. zstd's weak tracing hooks are the one exception: they stay
# unresolved unless a tracer is loaded, as in the shared library.
# Usage: check_zstd_linking.sh BINARY...
set -euo pipefail
status=0
for file in "$@"; do
    dynamic=$(readelf -d -W "$file")
    symbols=$(readelf --dyn-syms -W "$file")
    if grep -E '\(NEEDED\).*\[libzstd\.so' <<<"$dynamic" >/dev/null; then
        echo "$file: needs the shared libzstd" >&2
        status=1
    fi
    # Fields: number, value, size, type, binding, visibility, section (UND when imported), name.
    leaks=$(awk '$8 ~ /^(ZSTD|ZSTDMT|ZDICT|HUF|FSE|HIST|POOL)_/ &&
                 !($8 ~ /^ZSTD_trace_/ && $5 == "WEAK" && $7 == "UND") {
                     print "  " $8 ($7 == "UND" ? " (imported)" : " (exported)")
                 }' <<<"$symbols")
    if [ -n "$leaks" ]; then
        printf '%s: zstd symbols in its dynamic symbol table:\n%s\n' "$file" "$leaks" >&2
        status=1
    fi
done
exit $status
