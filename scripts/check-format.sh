#!/usr/bin/env bash
# Fails when a tracked C++ or JavaScript file does not match the project's formatting
# (.clang-format for C++, .prettierrc.json for JavaScript). With --fix, rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1

mapfile -t cxx < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.cc' | grep -v '^tests/fixtures/' || true)
mapfile -t js < <(git ls-files -- '*.js' '*.mjs' | grep -v -e '/vendor/' -e '^tests/fixtures/' || true)

prettier=tests/e2e/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "check-format: $prettier is missing; run scripts/install-deps.sh" >&2
  exit 2
fi

status=0
if [ "$fix" -eq 1 ]; then
  clang-format -i "${cxx[@]}"
  "$prettier" --log-level warn --write "${js[@]}"
  exit 0
fi

if ! clang-format --dry-run --Werror "${cxx[@]}"; then
  echo "check-format: C++ above is not formatted; run scripts/check-format.sh --fix" >&2
  status=1
fi
if ! "$prettier" --log-level warn --check "${js[@]}"; then
  echo "check-format: JavaScript above is not formatted; run scripts/check-format.sh --fix" >&2
  status=1
fi
exit "$status"
