#!/bin/sh
# wine-session.sh COMMAND...: runs COMMAND (a test run, the demo) so that every Wine program in
# it finds its prefix's one wineserver.
#
# Debian's Wine picks the folder of a prefix's server anew in every process as it starts:
# /run/user/UID/wine whenever that folder exists, otherwise a folder under $TMPDIR or /tmp
# named in PREFIX/wineserver. /run/user/UID comes and goes with the login sessions of the user
# (systemd-logind), so on a machine where the same user (often root) logs in and out while a
# suite runs, the programs started meanwhile look for their server elsewhere, start a second
# one beside the first and cannot see the first one's pipes; their downloads then report
# nothing until their tests time out. For root (where logins of others are likely) COMMAND
# therefore runs in a mount namespace of its own in which /run/user is an empty folder that no
# later login reaches, so every program takes the folder under /tmp for the whole run. Where
# that namespace cannot be made (no unshare, no right to mount, a chroot whose root is not a
# mount point), COMMAND runs as it is; cmake/wine_prefix.py's watch then reports a second or
# missing server at once.
set -e
if [ "${ZARN_WINE_SESSION:-}" = 1 ] || [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
  exec "$@"
fi
# Tried first with nothing at stake: in a chroot whose root is not a mount point, unshare
# cannot make the namespace's mounts private, and a mount that could reach the host's
# namespace is never made.
if ! unshare --mount --propagation private true 2>/dev/null || [ ! -d /run ]; then
  exec "$@"
fi
mkdir -p /run/user
exec unshare --mount --propagation private env ZARN_WINE_SESSION=1 sh -c '
  mount -t tmpfs -o mode=0755,size=64k zarn-no-login-sessions /run/user || {
    echo "wine-session: cannot hide /run/user; a login during the run can split a prefix between two wineservers" >&2
  }
  exec "$@"' wine-session "$@"
