#!/usr/bin/env bash
# Sets up and builds, then runs zembrix_cli with the arguments given
# (or the desktop application with --desktop as the first argument).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh" >&2
if [ "${1-}" = "--desktop" ]; then
    shift
    exec "$root/build/desktop/Zembrix" "$@"
fi
exec "$root/build/src/cli/zembrix_cli" "$@"
