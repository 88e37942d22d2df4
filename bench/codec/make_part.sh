# Sourced by the codec benchmarks: make_part OUT LIMIT FILE... concatenates
# the files, in the order given, into OUT while they fit in LIMIT bytes (a
# file that would pass the limit is left out and the next one tried), so a
# sorted file list gives the same corpus on every run on one machine.
make_part() {
  local out=$1 limit=$2 total=0 size
  shift 2
  : >"$out"
  for f in "$@"; do
    size=$(stat -c %s "$f")
    if ((total + size <= limit)); then
      cat "$f" >>"$out"
      total=$((total + size))
    fi
  done
}
