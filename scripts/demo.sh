#!/bin/sh
# make demo: a local RTMP server with a recorded and a live sample stream, both downloaded at
# once by zarnget, the two files checked with ffprobe, and everything stopped again.
# The Makefile has installed and built before it calls this with the build folder.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
exec python3 "$here/demo.py" "$build"
