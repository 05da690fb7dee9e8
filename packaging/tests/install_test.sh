#!/usr/bin/env bash
# Installs the build into scratch prefixes and checks what lands where: the
# service in libexec, the command-line client (when built) in bin, and the
# systemd user units where the user manager looks for that prefix, their
# ExecStart naming the installed service.
#
# Usage: install_test.sh CMAKE BUILD_DIR LIBEXECDIR BINDIR DATAROOTDIR
#                        SYSTEM_USER_UNIT_DIR [CLIENT_TARGET]
set -euo pipefail
cmake=$1 build=$2 libexecdir=$3 bindir=$4 datarootdir=$5 system_unit_dir=$6 client=${7:-}
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
# `cmake --install` rewrites the build tree's install manifest; keep the one
# a real install left there.
manifest="$build/install_manifest.txt"
[[ -f $manifest ]] && cp -p "$manifest" "$scratch/manifest"
restore() {
  if [[ -f $scratch/manifest ]]; then cp -p "$scratch/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The line a unit file needs to start PATH: '%' doubled, quoted when the
# path holds a space; '$' stays as it is in the program's path.
exec_line() {
  local word=${1//%/%%}
  [[ $word == *' '* ]] && word="\"$word\""
  printf 'ExecStart=%s' "$word"
}

check_install() {  # ROOT PREFIX UNIT_DIR: files under ROOT, paths as seen from PREFIX
  local root=$1 prefix=$2 unitdir=$3
  local service="$prefix/$libexecdir/scriva-importer"
  [[ -x "$root$service" ]] || fail "no service program at $root$service"
  if [[ -n $client && ! -x "$root$prefix/$bindir/$client" ]]; then
    fail "no $client at $root$prefix/$bindir"
  fi
  for unit in scriva-importer.socket scriva-importer.service; do
    [[ -f "$root$unitdir/$unit" ]] || fail "no $unit in $root$unitdir"
  done
  local expected
  expected=$(exec_line "$service")
  if ! grep -qxF "$expected" "$root$unitdir/scriva-importer.service"; then
    fail "scriva-importer.service does not have the line: $expected"
    grep -n '^ExecStart' "$root$unitdir/scriva-importer.service" || true
  fi
}

# A prefix given only at install time, as for a per-user install in
# ~/.local, with the characters a unit file must escape.
prefix="$scratch/home dir/100%/\$HOME/.local"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" \
  || { cat "$scratch/install.log"; exit 1; }
check_install "" "$prefix" "$prefix/$datarootdir/systemd/user"
# The installed units pass the user manager's checks, ExecStart included.
verify_status=0
bash "$here/verify_user_units.sh" "$prefix/$datarootdir/systemd/user/scriva-importer.socket" \
  "$prefix/$datarootdir/systemd/user/scriva-importer.service" || verify_status=$?
((verify_status == 0 || verify_status == 77)) || fail "the installed units do not verify"

# A distribution package: prefix /usr, staged under DESTDIR, which the units
# must not mention.
DESTDIR="$scratch/stage" "$cmake" --install "$build" --prefix /usr >"$scratch/stage.log" \
  || { cat "$scratch/stage.log"; exit 1; }
check_install "$scratch/stage" /usr "$system_unit_dir"
if grep -rqF "$scratch" "$scratch/stage$system_unit_dir"; then
  fail "the staged units mention the staging directory"
fi

((failures == 0)) || exit 1
echo "install: service, client and user units in place for both prefixes"
