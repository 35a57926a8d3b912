#!/bin/sh
# Runs the command when the user is root; otherwise skips (ctest code 77).
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: live capture on lo needs root (CI runs as root)"
  exit 77
fi
exec "$@"
