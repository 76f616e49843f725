#!/usr/bin/env bash
# Runs the front end's tests. Usage: run.sh unit|web [vitest args...]
#   unit: Vitest, no browser.  web: the page tests in Debian's Chromium; the pages are built into a
#   temporary folder first, and the reference service is started when its binary is found
#   ($VELMORA_SERVER_BIN, else build/*/server/velmora-server).
set -euo pipefail
project=${1:?usage: run.sh unit|web [vitest args...]}; shift
web=$(cd "$(dirname "$0")/../../web" && pwd)
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -d "$web/node_modules" ]; then (cd "$web" && npm ci --no-audit --no-fund --loglevel=error); fi
cd "$web"
exec npx vitest run --project "$project" "$@"
