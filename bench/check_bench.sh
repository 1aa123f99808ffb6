#!/usr/bin/env bash
# qvlmsgpack --check against a pack of the same board: for each board, the
# median wall time of each (runs taken in turn, so both see the same
# machine), their ratio (the check must stay under 0.5), the same ratio net
# of the start-up both pay (a run of `qvlmsgpack --version`), and the peak
# resident memory of each above that of its run on an empty base, against
# the pack's bound: 2 MiB plus the bytes of MSG.TXT up to the end of the last
# line a kept message reaches.
#
#   bench/check_bench.sh [BUILD_DIR [RUNS]]     (default: build, 5 runs)
#
# The generator fills the bytes after StartLine and LineCount, which the
# check reports on every kept record. "sound" boards have them zeroed, as a
# sound base has; "filled" boards keep them: the worst case, a report line
# for every record and a second pass over the base to write them.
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
# now, median, fresh_run
source "$(dirname "$0")/board_runs.sh"

# Zeroes the two bytes after StartLine and after LineCount of every record.
zero_filler() {
  perl -e 'local $/; open my $f, "+<", $ARGV[0] or die "$ARGV[0]: $!"; binmode $f; my $b = <$f>;
    for (my $at = 0; $at + 151 <= length $b; $at += 151) {
      substr($b, $at + 145, 2) = "\0\0"; substr($b, $at + 149, 2) = "\0\0"; }
    seek $f, 0, 0; print $f $b; close $f or die' "$1"
}

# Prints the wall time in microseconds of one run on a fresh copy of $1.
time_run() {
  fresh_run "$1"
  local start end status=0
  start=$(now)
  # The console is standard error, here discarded with the report.
  (cd "$work/run" && exec "$packer" "${@:2}" </dev/null >/dev/null 2>&1) || status=$?
  end=$(now)
  # A pack ends with 0; a check with 0 or 3 (problems found).
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then echo "qvlmsgpack $* failed: $status" >&2; exit 1; fi
  echo $((end - start))
}

# Prints the peak resident memory in KiB of one run on a fresh copy of $1.
peak_kib() {
  if [ ! -x /usr/bin/time ]; then echo 0; return; fi
  fresh_run "$1"
  (cd "$work/run" && exec /usr/bin/time -f %M -o "$work/peak" "$packer" "${@:2}" </dev/null >/dev/null 2>&1) ||
    true
  tail -n 1 "$work/peak"
}

"$generator" "$work/empty" sequential 0 0 >/dev/null
pack_baseline=$(peak_kib "$work/empty")
check_baseline=$(peak_kib "$work/empty" --check)

# name, sound or filled, then the generator's arguments. A pack stops once
# it has written 65535 lines, so the kept texts stay within that.
scales=(
  "2000x15 sound sequential 2000 15"
  "4000x16 sound sequential 4000 16"
  "100x600 sound sequential 100 600"
  "10000-in-60000 sound scattered 10000 60000 12"
  "300000-in-60000 sound scattered 300000 60000 0"
  "300000-in-60000 filled scattered 300000 60000 0"
)

# What starting the program costs, run for run, whatever it then does.
: >"$work/start_times"
for ((r = 0; r < 3 * runs; r++)); do time_run "$work/empty" --version >>"$work/start_times"; done
start_us=$(median <"$work/start_times")

printf '%-16s %6s %8s %9s %9s %9s %6s %6s %9s %9s %9s\n' \
  board bytes lines "input KiB" "pack ms" "check ms" ratio net "pack KiB" "check KiB" "bound KiB"
for scale in "${scales[@]}"; do
  read -r name filler kind a b c <<<"$scale"
  board=$work/$name
  # The text's lines, and its bytes as far as the kept messages reach.
  read -r lines reached_bytes < <("$generator" "$board" "$kind" $a $b $c)
  [ "$filler" = sound ] && zero_filler "$board/MSGS/MSGBASE.QVL"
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
  bound=$(( (2 * 1048576 + reached_bytes) / 1024 ))
  printf '%-16s %6s %8d %9d %9.1f %9.1f %6.2f %6.2f %9d %9d %9d\n' "$name" "$filler" "$lines" "$input_kib" \
    "$(bc -l <<<"$pack_us / 1000")" "$(bc -l <<<"$check_us / 1000")" \
    "$(bc -l <<<"$check_us / $pack_us")" "$(bc -l <<<"($check_us - $start_us) / ($pack_us - $start_us)")" \
    "$pack_peak" "$check_peak" "$bound"
  rm -rf "$board"
done
echo "ratio: check time / pack time; net: the same less the $(bc -l <<<"scale=1; $start_us / 1000") ms" \
  "of a run that only starts; KiB: peak resident memory above a run on an empty base" \
  "(pack ${pack_baseline} KiB, check ${check_baseline} KiB)"
