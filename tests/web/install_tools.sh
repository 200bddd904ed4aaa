#!/usr/bin/env bash
# Installs the locked npm test tools into tests/web/node_modules, skipping the install when the
# lock file is the one installed last time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
stamp=node_modules/.zembrix-installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
    exit 0
fi
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
