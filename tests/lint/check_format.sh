#!/usr/bin/env bash
# The code's format, as the formatters write it: prettier over the web code (see web/package.json,
# `npm run format` mends it) and clang-format over the reference service (`clang-format -i`), plus
# the pages' type check.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
web=$top/web
if [ ! -d "$web/node_modules" ]; then (cd "$web" && npm ci --no-audit --no-fund --loglevel=error); fi
status=0
(cd "$web" && npm run -s format:check) || status=1
(cd "$web" && npx tsc --noEmit -p .) || { echo "the pages do not type-check" >&2; status=1; }
cd "$top"
if ! git ls-files -z -- 'server/*.cpp' 'server/*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "server/ is not in the root .clang-format's format: run clang-format -i on the files above" >&2
  status=1
fi
exit $status
