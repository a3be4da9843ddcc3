#!/bin/sh
# Runs the Secret Service key-store checks on private session buses, in a private HOME, so the
# user's own keyring is never touched: with gnome-keyring unlocked (a fixed test password, in a
# throw-away HOME), with its keyring locked again, on a bus where no Secret Service exists, and
# with no bus at all.
set -eu
# The keyring runs in the foreground under our control: a daemonised one outlives the bus, keeps
# the test's output open, and leaves the test runner waiting for it.
check="$1"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
# Without a display the keyring cannot put up its unlock prompt, which would wait for a person.
unset DISPLAY WAYLAND_DISPLAY
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

# Runs the checks named by $1 on a fresh private bus with an unlocked gnome-keyring.
with_keyring() {
  dbus-run-session -- sh -c '
    printf "vimo-test" | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >/dev/null 2>&1 &
    keyring=$!
    gdbus wait --session --timeout 20 org.freedesktop.secrets
    status=0; "$0" --gtest_filter="$1.*" || status=$?
    kill "$keyring"; wait "$keyring" 2>/dev/null || true
    exit "$status"' "$check" "$1"
}

with_keyring WithSecretService

with_keyring LockedSecretService

dbus-run-session --config-file="$here/bus-without-services.conf" -- \
  "$check" --gtest_filter='WithoutSecretService.*'

DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus" "$check" --gtest_filter='WithoutSecretService.*'
