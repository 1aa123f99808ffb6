#!/usr/bin/env bash
# The packer against a copy of its input: for each board scale, the median
# wall time of qvlmsgpack, the median time of `cp` of MSGBASE.QVL and MSG.TXT
# followed by `sync` of the two copies (the packer makes its files durable
# too), their ratio, and the packer's peak resident memory above that of a
# run on an empty base, against 16 bytes per text line + 1 MiB.
#
#   bench/packer_bench.sh [BUILD_DIR [RUNS]]     (default: build, 5 runs)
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

# Prints the packer's wall time in microseconds on a fresh copy of board $1.
time_packer() {
  rm -rf "$work/run" && cp -a "$1" "$work/run" && sync
  local start end
  start=$(now)
  (cd "$work/run" && "${detach[@]}" "$packer" </dev/null >/dev/null 2>&1) ||
    { echo "qvlmsgpack failed on $1" >&2; exit 1; }
  end=$(now)
  echo $((end - start))
}

# Prints the time of copying board $1's two files and syncing the copies.
time_copy() {
  rm -rf "$work/copy" && mkdir "$work/copy" && sync
  local start end
  start=$(now)
  cp "$1/MSGS/MSGBASE.QVL" "$1/MSGS/MSG.TXT" "$work/copy/"
  sync "$work/copy/MSGBASE.QVL" "$work/copy/MSG.TXT"
  end=$(now)
  echo $((end - start))
}

# Prints the packer's peak resident memory in KiB on a fresh copy of board $1.
peak_kib() {
  if [ ! -x /usr/bin/time ]; then echo 0; return; fi
  rm -rf "$work/run" && cp -a "$1" "$work/run"
  (cd "$work/run" && /usr/bin/time -f %M -o "$work/peak" "${detach[@]}" "$packer" </dev/null >/dev/null 2>&1)
  tail -n 1 "$work/peak"
}

"$generator" "$work/empty" sequential 0 0 >/dev/null
baseline=$(peak_kib "$work/empty")

# name, then the generator's arguments. StartLine is 16 bits, so a base
# addresses at most 32767 lines before a message: the texts stay within that.
scales=(
  "200x15 sequential 200 15"
  "2000x15 sequential 2000 15"
  "100x300 sequential 100 300"
  "20000-in-30000 scattered 20000 30000 10"
  "100000-in-30000 scattered 100000 30000 10"
)

printf '%-16s %8s %9s %11s %11s %6s %10s %10s\n' \
  scale lines "input KiB" "packer ms" "cp+sync ms" ratio "mem KiB" "bound KiB"
for scale in "${scales[@]}"; do
  read -r name kind a b c <<<"$scale"
  board=$work/$name
  lines=$("$generator" "$board" "$kind" $a $b $c)
  input_kib=$(( ($(stat -c %s "$board/MSGS/MSGBASE.QVL") + $(stat -c %s "$board/MSGS/MSG.TXT")) / 1024 ))
  packer_us=$(for ((r = 0; r < runs; r++)); do time_packer "$board"; done | median)
  copy_us=$(for ((r = 0; r < runs; r++)); do time_copy "$board"; done | median)
  peak=$(peak_kib "$board")
  extra=$((peak - baseline))
  bound=$(( (16 * lines + 1048576) / 1024 ))
  printf '%-16s %8d %9d %11.1f %11.1f %6.2f %10d %10d\n' "$name" "$lines" "$input_kib" \
    "$(bc -l <<<"$packer_us / 1000")" "$(bc -l <<<"$copy_us / 1000")" \
    "$(bc -l <<<"$packer_us / $copy_us")" "$extra" "$bound"
  rm -rf "$board"
done
echo "mem KiB: peak resident memory above the ${baseline} KiB of a run on an empty base"
