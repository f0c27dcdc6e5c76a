#!/usr/bin/env bash
# The code against .clang-format (every C and C++ file of the tree) and
# .clang-tidy (the program's own code: no tests, benchmarks or fuzz targets),
# the latter through the compile commands of the build in BUILD_DIR (default
# build/, made first when missing). Exits non-zero on any finding.
#   scripts/lint.sh [BUILD_DIR]
#   scripts/lint.sh --fix       reformat the tree in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--fix" ]; then
  git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i
  exit 0
fi

build=${1:-build}
[ -f "$build/compile_commands.json" ] || scripts/setup.sh "$build"

echo "clang-format: $(git ls-files '*.cpp' '*.h' '*.c' | wc -l) files"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror

files=$(git ls-files '*.cpp' | grep -v -e '^tests/' -e '^bench/' -e '^fuzz/' | sed "s|^|$PWD/|")
echo "clang-tidy: $(echo "$files" | wc -l) files"
run-clang-tidy -p "$build" -quiet $files > "$build/clang-tidy.log" 2>&1 || {
  grep -E 'error:|warning:' "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy found the above (whole log in $build/clang-tidy.log)" >&2
  exit 1
}
echo "lint: clean"
