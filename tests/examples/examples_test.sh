#!/usr/bin/env bash
# The example cron and systemd files, tried as a sysop uses them: installed
# by `cmake --install` (prefix /usr/local) and as the Debian package lays
# them out (/usr), then run as cron and systemd would run them.
#
#   examples_test.sh docs    SOURCE_DIR            the README and the man page show
#                                                  the cron file's lines; cron and
#                                                  service agree; nothing packs at boot
#   examples_test.sh run     SOURCE_DIR BUILD_DIR  each install's cron line and
#                                                  ExecStart run as nobody with cron's
#                                                  and systemd's environment (root)
#   examples_test.sh systemd SOURCE_DIR BUILD_DIR  systemd-analyze verify on each
#                                                  install's units, and the
#                                                  service's sandbox (security)
#
# Status 77 (skipped) with the reason on standard output when the machine or
# the build cannot try it.
set -uo pipefail

mode=$1
source_dir=$2
build_dir=${3:-}
cron_file=$source_dir/examples/cron.d/qvlmsgpack
service_file=$source_dir/examples/systemd/qvlmsgpack.service
timer_file=$source_dir/examples/systemd/qvlmsgpack.timer
board_dir=/srv/board  # the board every example names

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skip() { echo "SKIPPED: $*"; exit 77; }

# The lines of a cron file that are neither comments nor empty.
cron_lines() { grep -Ev '^[[:space:]]*(#|$)' "$1"; }
cron_env() { cron_lines "$1" | grep -E '^[A-Za-z_][A-Za-z0-9_]*='; }
cron_job() { cron_lines "$1" | grep -Ev '^[A-Za-z_][A-Za-z0-9_]*='; }
# Field 6 of the job line is the user, the rest the command.
job_user() { local user command; read -r _ _ _ _ _ user command <<<"$1"; echo "$user"; }
job_command() { local user command; read -r _ _ _ _ _ user command <<<"$1"; echo "$command"; }
# A unit file's value of KEY (the last one set).
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# A line as it stands in the man page's source: \e for a backslash, \- for a hyphen.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' <<<"$1"; }

docs() {
  local line
  [ "$(cron_job "$cron_file" | wc -l)" -eq 1 ] || fail "$cron_file: not one job line"
  local job
  job=$(cron_job "$cron_file")
  # Readers copy the lines from the README or the man page as often as the file.
  while IFS= read -r line; do
    grep -qFx -- "    $line" "$source_dir/README.md" || fail "README.md does not show the cron line: $line"
    grep -qFx -- "$(roff "$line")" "$source_dir/man/qvlmsgpack.1" || fail "qvlmsgpack(1) does not show the cron line: $line"
  done < <(cron_lines "$cron_file")

  # One board and one user: the service runs what the cron line runs.
  [ "$(unit_value "$service_file" User)" = "$(job_user "$job")" ] ||
    fail "the service's User= is not the cron line's user $(job_user "$job")"
  local exec_start command
  exec_start=$(unit_value "$service_file" ExecStart)
  command=$(job_command "$job")
  [ "${command%% || *}" = "$exec_start" ] ||
    fail "the cron line runs '${command%% || *}', the service '$exec_start'"
  [ "$(sed -n 's/^Environment=//p' "$service_file")" = "$(cron_env "$cron_file")" ] ||
    fail "the service's Environment= lines are not the cron file's"
  for word in --quiet "-C $board_dir" --wait; do
    [[ " $exec_start " == *" $word "* ]] || fail "the pack is run without $word"
  done

  # Nothing packs at boot unless the sysop asks: the service has no [Install]
  # (enabling it would start it at boot) and the timer does not make up a
  # missed night then.
  grep -q '^\[Install\]' "$service_file" && fail "qvlmsgpack.service can be enabled to start at boot"
  grep -Eq '^(Persistent=(true|yes|1|on)|OnBootSec=|OnStartupSec=)' "$timer_file" &&
    fail "qvlmsgpack.timer starts the pack at boot"
}

# Installs the build into a fresh tree under $work, as `cmake --install`
# with prefix $1 does; prints the tree's root.
stage() {
  local root=$work/stage${1//\//-}
  DESTDIR=$root "${CMAKE:-cmake}" --install "$build_dir" --prefix "$1" --strip >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "cmake --install --prefix $1 failed" >&2; return 1; }
  echo "$root"
}

# Sets `program` to the qvlmsgpack a staged tree's example names, found in
# the tree; fails when the example's path is not where the install put it.
staged_program() {
  local root=$1 named=$2 where=$3
  case $named in
    /*) ;;
    *) fail "$where: '$named' is not an absolute path (cron's PATH is /usr/bin:/bin)"; return 1 ;;
  esac
  [ -x "$root$named" ] || { fail "$where: $named is not where that install put qvlmsgpack"; return 1; }
  program=$root$named
}

need_packer_options() {
  local help
  help=$("$build_dir/qvlmsgpack" --help 2>&1)
  [[ $help == *--quiet* ]] || skip "qvlmsgpack --help does not list --quiet (nor, it seems, -C and --wait), which the examples use"
}

# A copy of the installed sample board laid out as the examples have it:
# MessageDir C:\MSGS with drive C: the board's directory, owned by nobody.
board_copy() {
  local root=$1 prefix=$2 board=$3
  cp -r "$root$prefix/share/qvl/sample-board" "$board" || return 1
  printf '\007C:\\MSGS' | dd of="$board/CONFIG.QVL" bs=1 seek=514 conv=notrunc status=none
  # 8,192 deleted records more, so that a pack frees the megabyte the
  # examples' --if-frees asks for.
  { head -c 139 /dev/zero; printf '\001'; head -c 11 /dev/zero; } >"$board/deleted"
  local n
  for n in 1 2 3 4 5 6 7 8 9 10 11 12 13; do cat "$board/deleted" "$board/deleted" >"$board/twice" && mv "$board/twice" "$board/deleted"; done
  cat "$board/deleted" >>"$board/MSGS/MSGBASE.QVL" && rm "$board/deleted"
  chown -R nobody:"$(id -gn nobody)" "$board"
}

# Runs a command line as nobody with only the environment given, in /, as
# cron and systemd start a job; prints its output, ends with its status.
as_nobody() {
  local -n environment=$1
  shift
  (cd / && setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups \
     env -i "${environment[@]}" "$@") 2>&1
}

packed_ok() {
  local board=$1 where=$2 report
  report=$(cd "$board" && QVL_DRIVE_C=$board "$build_dir/qvlmsgpack" --check)
  grep -qx 'deleted: 0' <<<"$report" || fail "$where: the board was not packed: $report"
  [ -z "$(find "$board" ! -user nobody)" ] || fail "$where: files not owned by nobody: $(find "$board" ! -user nobody)"
  [ ! -e "$board/TMP1.TMP" ] && [ ! -e "$board/TMP2.TMP" ] || fail "$where: working files left in $board"
}

run() {
  [ "$(id -u)" -eq 0 ] || skip "not root: the examples are run as nobody through setpriv"
  command -v setpriv >/dev/null || skip "setpriv is not installed (Debian: util-linux)"
  need_packer_options
  local prefix root board program out status
  local nobody_home
  nobody_home=$(getent passwd nobody | cut -d: -f6)
  for prefix in /usr/local /usr; do
    root=$(stage "$prefix") || { fail "no install with prefix $prefix"; continue; }
    local docs=$root$prefix/share/doc/qvl/examples
    for name in "$docs"/cron.d/*; do
      [[ $(basename "$name") =~ ^[A-Za-z0-9_-]+$ ]] || fail "cron ignores $name: its name has more than letters, digits, _ and -"
    done

    # The cron line, as cron runs it: sh -c, the file's variables, and cron's
    # own SHELL, HOME, LOGNAME and PATH.
    local cron=$docs/cron.d/qvlmsgpack job command
    job=$(cron_job "$cron")
    command=$(job_command "$job")
    local first=${command%% *}
    staged_program "$root" "$first" "cron line of the $prefix install" || continue
    board=$work/cron-board${prefix//\//-}
    board_copy "$root" "$prefix" "$board" || { fail "no board copy"; continue; }
    command=${command/#$first/$program}
    command=${command//$board_dir/$board}
    local cron_environment=(SHELL=/bin/sh HOME="$nobody_home" LOGNAME=nobody PATH=/usr/bin:/bin)
    while IFS= read -r line; do cron_environment+=("${line//$board_dir/$board}"); done < <(cron_env "$cron")
    out=$(as_nobody cron_environment /bin/sh -c "$command")
    status=$?
    [ "$status" -eq 0 ] && [ -z "$out" ] ||
      fail "cron line of the $prefix install: status $status, would mail: $out"
    packed_ok "$board" "cron line of the $prefix install"
    # A failing pack mails why.
    rm "$board/MSGS/MSG.TXT"
    out=$(as_nobody cron_environment /bin/sh -c "$command")
    grep -q 'exit status 2' <<<"$out" || fail "cron line of the $prefix install without MSG.TXT mails: $out"

    # The service's ExecStart, as systemd runs it: no shell, its
    # Environment= lines and systemd's PATH, in /.
    local service=$docs/systemd/qvlmsgpack.service
    local exec_start words
    exec_start=$(unit_value "$service" ExecStart)
    first=${exec_start%% *}
    staged_program "$root" "$first" "ExecStart of the $prefix install" || continue
    board=$work/service-board${prefix//\//-}
    board_copy "$root" "$prefix" "$board" || { fail "no board copy"; continue; }
    read -r -a words <<<"${exec_start//$board_dir/$board}"
    words[0]=$program
    local unit_environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    while IFS= read -r line; do unit_environment+=("${line//$board_dir/$board}"); done < <(sed -n 's/^Environment=//p' "$service")
    out=$(as_nobody unit_environment "${words[@]}")
    status=$?
    [ "$status" -eq 0 ] && [ -z "$out" ] ||
      fail "ExecStart of the $prefix install: status $status, would log: $out"
    packed_ok "$board" "ExecStart of the $prefix install"
  done
}

systemd() {
  command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (Debian: systemd)"
  local prefix root
  for prefix in /usr/local /usr; do
    root=$(stage "$prefix") || { fail "no install with prefix $prefix"; continue; }
    local docs=$root$prefix/share/doc/qvl/examples/systemd units=$work/units$prefix
    mkdir -p "$units"
    # The units as installed, their program looked up in the staged tree;
    # the man page they name is the staged one too.
    sed "s|^ExecStart=/|ExecStart=$root/|" "$docs/qvlmsgpack.service" >"$units/qvlmsgpack.service"
    cp "$docs/qvlmsgpack.timer" "$units/"
    local out
    out=$(MANPATH=$root$prefix/share/man systemd-analyze verify "$units/qvlmsgpack.service" "$units/qvlmsgpack.timer" 2>&1) ||
      fail "systemd-analyze verify, units of the $prefix install: $out"
    [ -z "$out" ] || fail "systemd-analyze verify, units of the $prefix install, says: $out"
    # The sandbox: an exposure of at most 3.0 (the threshold is in tenths).
    out=$(systemd-analyze security --offline=yes --threshold=30 "$units/qvlmsgpack.service" 2>&1) ||
      fail "systemd-analyze security, service of the $prefix install: $(tail -n 1 <<<"$out")"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
case $mode in
  docs) docs ;;
  run) run ;;
  systemd) systemd ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "ok: $mode" || exit 1
