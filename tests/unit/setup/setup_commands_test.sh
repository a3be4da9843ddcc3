#!/usr/bin/env bash
# The README's set-up commands must work on a fresh machine for root without sudo (a Debian
# container) and for a user with sudo. Runs the install step of each README command as written,
# with stand-ins first on PATH: `id` says who runs it, `sudo` is absent for root (as in the
# container) and logs for the user, `dpkg-query` reports one package missing, `apt-get` and `npm`
# only log. Nothing is installed.
set -euo pipefail
source_dir=${1:?source folder}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fake="$scratch/bin"
mkdir -p "$fake"
log="$scratch/log"

cat >"$fake/id" <<'SH'
#!/bin/sh
[ "$1" = -u ] && { echo "$FAKE_UID"; exit 0; }
exec /usr/bin/id "$@"
SH
cat >"$fake/sudo" <<'SH'
#!/bin/sh
if [ "$FAKE_UID" = 0 ]; then echo "sudo: command not found" >&2; exit 127; fi
echo "sudo $1" >>"$FAKE_LOG"
exec "$@"
SH
cat >"$fake/dpkg-query" <<'SH'
#!/bin/sh
for last; do :; done
[ "$last" = xdotool ] && exit 1
printf 'install ok installed'
SH
cat >"$fake/apt-get" <<'SH'
#!/bin/sh
echo "apt-get as $FAKE_UID" >>"$FAKE_LOG"
SH
printf '#!/bin/sh\n' >"$fake/npm"
chmod +x "$fake"/*

# The install step of every set-up command in the README (the part before the first "&&").
mapfile -t commands < <(sed -n '/^## Set-up/,/^## /p' "$source_dir/README.md" |
  sed -n 's/^    \(.*install-deps\) *&&.*/\1/p')
[ ${#commands[@]} -ge 2 ] || { echo "no set-up commands found in README.md"; exit 1; }

failed=0
# who | what apt-get must see
for case in "0|apt-get as 0" "1000|sudo env"; do
  uid=${case%%|*}
  expected=${case#*|}
  for command in "${commands[@]}"; do
    : >"$log"
    if ! (cd "$source_dir" && FAKE_UID=$uid FAKE_LOG=$log PATH="$fake:$PATH" \
          bash -c "$command" >"$scratch/out" 2>&1); then
      echo "FAILED as uid $uid: $command"; cat "$scratch/out"; failed=1; continue
    fi
    if ! grep -qx "$expected" "$log"; then
      echo "FAILED as uid $uid: $command: expected '$expected' in:"; cat "$log"; failed=1
    fi
    if [ "$uid" = 0 ] && grep -q '^sudo' "$log"; then
      echo "FAILED as root: $command called sudo"; failed=1
    fi
  done
done
exit $failed
