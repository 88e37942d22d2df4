#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every C++ source of the
# tree, each as its build compiles it:
#   - what the native build compiles, by that build's compile_commands.json;
#   - the Windows-only sources (host/win32, launcher/win32, the demo setup,
#     the Windows tests and benchmarks: every tracked source the native build
#     does not compile, fuzz/ aside) for the 32-bit Windows target, over the
#     mingw-w64 headers and C++ library, with the native build's warnings;
#   - fuzz/, which only the sanitizer build compiles, as C++17 with the
#     native build's warnings.
# The headers of the tree are checked as the sources include them. Prints
# each finding (file:line:column: message [check]) and exits 1; exits 0 when
# there is none. The files run in parallel (TIDY_JOBS at once, default up to
# 8); the run's time is printed at the end.
#   scripts/check-tidy.sh [SOURCE_DIR [BUILD_DIR]]
# BUILD_DIR is a configured native build (default SOURCE_DIR/build/native).
# To see one file's findings in full: clang-tidy -p BUILD_DIR FILE.
set -euo pipefail
top=$(cd "${1:-$(dirname "$0")/..}" && pwd)
build=$(cd "${2:-$top/build/native}" && pwd)
cd "$top"
tidy=${CLANG_TIDY:-clang-tidy}
mingw=${MINGW_CXX:-i686-w64-mingw32-g++-posix}
. scripts/python.sh
for tool in "$tidy" "$mingw" "$LAUNCHER_PYTHON"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check-tidy: $tool not found (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
db=$build/compile_commands.json
[ -f "$db" ] || { echo "check-tidy: no $db (configure the native build first)" >&2; exit 1; }
start=$(date +%s%N)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-tidy.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The tracked sources (every such file below the top in a tree without git),
# and which way each is checked: "native FILE", "win32 FILE" or "fuzz FILE";
# the native build's own warning flags for the other two.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -- '*.cpp' >"$scratch/sources"
else
  find . -path ./build -prune -o -name '*.cpp' -type f -print | sed 's|^\./||' | sort >"$scratch/sources"
fi
"$LAUNCHER_PYTHON" - "$top" "$db" "$scratch/sources" "$scratch/list" "$scratch/warnings" <<'PY'
import json, os, shlex, sys
top, db, sources, listing, warnings = sys.argv[1:]
entries = json.load(open(db))
compiled, flags = set(), []
for entry in entries:
    path = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])), top)
    if path.startswith(".."):
        continue  # GoogleTest's sources
    compiled.add(path)
    args = entry.get("arguments") or shlex.split(entry["command"])
    if not flags and path.split("/")[0] in ("lzh", "compress", "launcher", "host"):
        flags = [a for a in args if a.startswith("-W")]
with open(listing, "w") as out:
    for path in open(sources).read().split():
        kind = "native" if path in compiled else "fuzz" if path.startswith("fuzz/") else "win32"
        out.write("%s %s\n" % (kind, path))
open(warnings, "w").write(" ".join(flags) + "\n")
PY

# The mingw-w64 C++ library's folders, as its compiler searches them; clang's
# own headers and the mingw-w64 system headers come with clang's target.
mapfile -t cxx_dirs < <("$mingw" -v -E -x c++ /dev/null -o /dev/null 2>&1 |
  sed -n '/^#include <...> search starts here:/,/^End of search list/p' | grep '/c++' | sed 's/^ *//')
[ "${#cxx_dirs[@]}" -gt 0 ] || { echo "check-tidy: $mingw names no C++ library folders" >&2; exit 1; }
win32_flags=(--target=i686-w64-mingw32 -std=c++17 -DNDEBUG -I"$top"
  -isystem /usr/src/googletest/googletest/include -isystem /usr/src/googletest/googlemock/include
  -nostdinc++)
for dir in "${cxx_dirs[@]}"; do win32_flags+=(-isystem "$dir"); done
fuzz_flags=(-std=c++17 -I"$top")
read -r -a warnings <"$scratch/warnings"
# The tree's headers, not the system's, GoogleTest's or a build folder's.
header_filter="^$top/(bench|compress|digest|fuzz|host|launcher|lzh|tests|tools)/"

# One argument a line, for the workers.
printf '%s\n' "${win32_flags[@]}" "${warnings[@]}" >"$scratch/win32.args"
printf '%s\n' "${fuzz_flags[@]}" "${warnings[@]}" >"$scratch/fuzz.args"

export top build tidy header_filter scratch
check_one() {
  local kind=$1 file=$2 out
  out=$scratch/$(printf '%s' "$file" | tr '/' '_').out
  local common=(--quiet --header-filter="$header_filter" --extra-arg=-Wno-c++20-attribute-extensions)
  local status=0 args
  if [ "$kind" = native ]; then
    "$tidy" "${common[@]}" -p "$build" "$file" >"$out" 2>&1 || status=$?
  else
    mapfile -t args <"$scratch/$kind.args"
    "$tidy" "${common[@]}" "$file" -- "${args[@]}" >"$out" 2>&1 || status=$?
  fi
  echo "$status $kind $file" >"$out.status"
}
export -f check_one
jobs=${TIDY_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
xargs -P "$jobs" -L 1 bash -c 'check_one "$@"' _ <"$scratch/list"

# The findings, each once (a header is seen from every source that includes
# it); a run that failed without a finding (clang-tidy itself broke) too.
cat "$scratch"/*.out | grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$top/||" |
  sort -u | sort -t: -k1,1 -k2,2n -k3,3n >"$scratch/findings" || true
bad=0
while read -r status kind file; do
  if [ "$status" -ne 0 ] && ! grep -qE '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' \
    "$scratch/$(printf '%s' "$file" | tr '/' '_').out"; then
    echo "check-tidy: clang-tidy failed on $file ($kind):" >&2
    tail -n 20 "$scratch/$(printf '%s' "$file" | tr '/' '_').out" >&2
    bad=1
  fi
done < <(cat "$scratch"/*.status)
files=$(wc -l <"$scratch/list")
took_ms=$((($(date +%s%N) - start) / 1000000))
took=$((took_ms / 1000)).$((took_ms % 1000 / 100))
if [ -s "$scratch/findings" ]; then
  sed 's/^/check-tidy: /' "$scratch/findings" >&2
  echo "check-tidy: $(wc -l <"$scratch/findings") findings in $files files ($took s; clang-tidy -p $build FILE shows one file's in full)" >&2
  bad=1
elif [ "$bad" -eq 0 ]; then
  echo "check-tidy: $files files, no findings ($took s, $jobs at once)"
fi
exit "$bad"
