#!/bin/sh
# Installs, idempotently, what a fresh Debian 12 machine needs to build, test and demo
# the project. Prints what it installs; quiet when everything is present.
#   scripts/setup.sh --list   prints the Debian packages still missing and installs nothing
set -e
root=$(cd "$(dirname "$0")/.." && pwd)

packages="
  cmake make
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  googletest
  clang-14 clang-tools-14 lld-14 llvm-14 libclang-rt-14-dev clang-format-14
  nginx libnginx-mod-rtmp libnginx-mod-stream ffmpeg openssl
  python3
  libssl-dev vde2 nftables iproute2 curl
  libz-mingw-w64-dev zlib1g-dev
  chromium
"
# Installed without their recommendations (which would bring a whole compiler for i386):
# Wine's Windows SDK headers and import libraries of both architectures, with which clang-cl
# builds the plain-C example host and the test host for the Microsoft ABI.
lean_packages="
  libwine-dev:i386 libwine-dev:amd64
"

if [ "${1:-}" = --list ]; then
  list_only=yes
fi

if [ -z "${list_only:-}" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  . "$root/scripts/privilege.sh"
  echo "setup: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi

not_installed() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      printf ' %s' "$p"
    fi
  done
}
missing=$(not_installed $packages)
lean_missing=$(not_installed $lean_packages)
if [ -n "${list_only:-}" ]; then
  command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
  echo "${missing# }$lean_missing"
  exit 0
fi

if [ -n "$missing$lean_missing" ]; then
  . "$root/scripts/privilege.sh"
  echo "setup: installing$missing$lean_missing"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  if [ -n "$missing" ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing >/dev/null
  fi
  if [ -n "$lean_missing" ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
      --no-install-recommends $lean_missing >/dev/null
  fi
  echo "setup: done"
fi

# Node.js runs node-media-server. A machine may have it from elsewhere (with an npm of its own,
# which Debian's npm package would conflict with); Debian's is taken only when there is none.
if ! command -v npm >/dev/null 2>&1; then
  . "$root/scripts/privilege.sh"
  echo "setup: installing nodejs npm"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq nodejs npm >/dev/null
fi

# node-media-server, one more RTMP server for the downloader tests, from the npm registry into
# build-tools/ (ignored by git, shared by every build folder), run with Debian's Node.js (18).
nms_version=4.4.3
if ! grep -qs "\"version\": \"$nms_version\"" "$root/build-tools/npm/node_modules/node-media-server/package.json"; then
  echo "setup: installing node-media-server $nms_version"
  npm install --silent --no-audit --no-fund --prefix "$root/build-tools/npm" "node-media-server@$nms_version" >/dev/null
fi
