#!/usr/bin/env bash
# Checks that every C++ file of the tree is laid out as .clang-format says.
# Prints each file that is not, with clang-format's own account of where,
# and exits 1; exits 0 when all are. Run `clang-format -i FILE` to mend one.
#   scripts/check-format.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# The tracked files in a checkout; every such file below the top otherwise
# (a tree unpacked from an archive), leaving out the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "check-format: no C++ files found under $top" >&2; exit 1; }
bad=0
for file in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$file" 2>/dev/null; then
    echo "check-format: $file is not formatted (clang-format -i $file):" >&2
    "$format" --dry-run "$file" 2>&1 | head -n 12 >&2 || true
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "check-format: ${#files[@]} files formatted as .clang-format says"
exit "$bad"
