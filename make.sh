#!/bin/sh
# ./make.sh TARGET...: `make TARGET...` on a machine that may not have make yet, such as a bare
# Debian 12. Installs make first (the Makefile's targets install everything else through
# scripts/setup.sh), then runs it. Needs root or sudo to install; says so otherwise.
set -e
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
  . ./scripts/privilege.sh
  echo "make.sh: installing make"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq make >/dev/null
fi
exec make "$@"
