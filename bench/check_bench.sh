#!/usr/bin/env bash
# qvlmsgpack --check against a pack of the same board: for each board scale,
# the median wall time of each on a fresh copy (runs taken in turn, so both
# see the same machine), their ratio (the check must stay under 0.5), and the
# peak resident memory of each above that of its run on an empty base,
# against the pack's bound of 16 bytes per text line + 1 MiB.
#
#   bench/check_bench.sh [BUILD_DIR [RUNS]]     (default: build, 5 runs)
#
# The generated records carry filler in the bytes after StartLine and
# LineCount, which the check reports on every kept record: the check's times
# here include a second pass over the base and those report lines.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
packer=$build/qvlmsgpack
generator=$build/packer_board_gen
for program in "$packer" "$generator"; do
  [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Without a controlling terminal the console goes to standard error, here discarded.
detach=()
command -v setsid >/dev/null && detach=(setsid --wait)

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A fresh copy of board $1 to run on, its files in the page cache.
fresh_copy() { rm -rf "$work/run" && cp -a "$1" "$work/run" && sync; }

# Prints the wall time in microseconds of one run on a fresh copy of $1.
time_run() {
  fresh_copy "$1"
  local start end status=0
  start=$(now)
  (cd "$work/run" && "${detach[@]}" "$packer" "${@:2}" </dev/null >/dev/null 2>&1) || status=$?
  end=$(now)
  # A pack ends with 0; a check with 0 or 3 (problems found).
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then echo "qvlmsgpack $* failed: $status" >&2; exit 1; fi
  echo $((end - start))
}

# Prints the peak resident memory in KiB of one run on a fresh copy of $1.
peak_kib() {
  if [ ! -x /usr/bin/time ]; then echo 0; return; fi
  fresh_copy "$1"
  (cd "$work/run" && /usr/bin/time -f %M -o "$work/peak" "${detach[@]}" "$packer" "${@:2}" \
    </dev/null >/dev/null 2>&1) || true
  tail -n 1 "$work/peak"
}

"$generator" "$work/empty" sequential 0 0 >/dev/null
pack_baseline=$(peak_kib "$work/empty")
check_baseline=$(peak_kib "$work/empty" --check)

# name, then the generator's arguments. A pack stops once it has written
# 65535 lines, so the kept texts stay within that.
scales=(
  "2000x15 sequential 2000 15"
  "4000x16 sequential 4000 16"
  "100x600 sequential 100 600"
  "10000-in-60000 scattered 10000 60000 12"
  "300000-in-60000 scattered 300000 60000 0"
)

printf '%-16s %8s %9s %9s %9s %6s %9s %9s %9s\n' \
  scale lines "input KiB" "pack ms" "check ms" ratio "pack KiB" "check KiB" "bound KiB"
for scale in "${scales[@]}"; do
  read -r name kind a b c <<<"$scale"
  board=$work/$name
  # The generator prints the text's lines first.
  read -r lines _ < <("$generator" "$board" "$kind" $a $b $c)
  input_kib=$(( ($(stat -c %s "$board/MSGS/MSGBASE.QVL") + $(stat -c %s "$board/MSGS/MSG.TXT")) / 1024 ))
  : >"$work/pack_times"
  : >"$work/check_times"
  for ((r = 0; r < runs; r++)); do
    time_run "$board" >>"$work/pack_times"
    time_run "$board" --check >>"$work/check_times"
  done
  pack_us=$(median <"$work/pack_times")
  check_us=$(median <"$work/check_times")
  pack_peak=$(( $(peak_kib "$board") - pack_baseline ))
  check_peak=$(( $(peak_kib "$board" --check) - check_baseline ))
  bound=$(( (16 * lines + 1048576) / 1024 ))
  printf '%-16s %8d %9d %9.1f %9.1f %6.2f %9d %9d %9d\n' "$name" "$lines" "$input_kib" \
    "$(bc -l <<<"$pack_us / 1000")" "$(bc -l <<<"$check_us / 1000")" \
    "$(bc -l <<<"$check_us / $pack_us")" "$pack_peak" "$check_peak" "$bound"
  rm -rf "$board"
done
echo "ratio: check time / pack time; KiB: peak resident memory above a run on an empty base" \
  "(pack ${pack_baseline} KiB, check ${check_baseline} KiB)"
