# Sourced by the scripts that install Debian packages: sets SUDO to what runs apt-get as root
# ("" for root, "sudo" for a user who has it) or stops, saying what to do instead.
SUDO=""
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "$0: installing Debian packages needs root, and sudo is not installed." >&2
    echo "  Run the same command once as root (su -c '$0 $*'), or install sudo as root" >&2
    echo "  (apt-get install sudo) and add yourself to the sudo group; later runs install nothing." >&2
    echo "  What would be installed: scripts/setup.sh --list" >&2
    exit 1
  fi
fi
