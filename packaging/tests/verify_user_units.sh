#!/usr/bin/env bash
# Checks systemd user units with `systemd-analyze verify`, as the user
# manager would load them, and fails on any complaint about them: verify
# reports unknown directives and bad values as warnings yet exits 0.
#
# Usage: verify_user_units.sh UNIT_FILE...
# Exits 77 (skipped) when systemd-analyze is not installed.
set -euo pipefail

if ! analyze=$(command -v systemd-analyze); then
  echo "systemd-analyze is not installed; nothing checked"
  exit 77
fi

# The user-mode manager that verify sets up needs a runtime directory. A
# private one lets the check run without a login session (no
# XDG_RUNTIME_DIR, systemd not running) and leaves nothing behind.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 0700 "$runtime"

status=0
# --recursive-errors=no: only the named units count, not the units they pull
# in (sockets.target, basic.target), which belong to the system.
output=$(XDG_RUNTIME_DIR=$runtime "$analyze" --user verify --man=no --recursive-errors=no \
           "$@" 2>&1) || status=$?
[[ -n "$output" ]] && printf '%s\n' "$output"

complaints=0
for unit in "$@"; do
  if grep -qF "$(basename "$unit")" <<<"$output"; then complaints=1; fi
done
if ((status != 0 || complaints)); then
  echo "FAILED: systemd-analyze verify (exit status $status) on $*"
  exit 1
fi
echo "systemd-analyze verify: no complaints about $*"
