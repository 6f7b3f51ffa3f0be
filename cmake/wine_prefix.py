#!/usr/bin/env python3
"""wine_prefix.py ACTION PREFIX [STATE_DIR]: the Linux processes of one Wine prefix, seen from
/proc, for the test runs.

  list    prints the prefix's wineservers and its Windows programs, one line each
  sweep   kills them all (SIGKILL), servers last; prints what it killed
  serve   starts the prefix's wineserver in the foreground (persistent, core files allowed)
          and watches it as `watch` does; when the server ends before serve is told to stop,
          how it ended (its signal or exit code, from waitpid, and the last of what it wrote,
          kept in STATE_DIR/wineserver.log) is noted too, and a core file it left is kept as
          STATE_DIR/wineserver.core
  ready   waits (up to 60 s) until the prefix has a server; exit status 1 if it has none
  watch   runs until told to stop (SIGTERM), checking twice a second that the prefix has
          exactly one wineserver, and the same one. When it has none while programs of the
          prefix live, two at once, or another one than before, it writes what it saw to
          STATE_DIR/wineserver.failed; without a server it kills the prefix's programs (a Wine
          program whose server has gone waits for ever) so that their tests fail at once.

A wineserver's current folder is its server folder, server-DEV-INODE (the prefix folder's device
and inode in hexadecimal) inside a base folder that Debian's Wine chooses for each process as it
starts: /run/user/UID/wine whenever that folder exists (a login session of the user made it),
otherwise $TMPDIR or /tmp plus the random name kept in PREFIX/wineserver. Two processes of one
prefix can therefore choose two base folders, and then two servers serve one prefix, each
unaware of the other's objects (scripts/wine-session.sh keeps the choice fixed for a test run).
A Windows program of the prefix carries WINEPREFIX=PREFIX in its environment (the prefix's
services inherit it from the program that started the server). Only processes of this user are
looked at.
"""

import os
import resource
import signal
import subprocess
import sys
import time

SERVER_NAMES = ("wineserver", "wineserver32", "wineserver64")
CHECK_INTERVAL_S = 0.5
CHECKS_TO_TELL = 3


def server_folder_name(prefix):
    st = os.stat(prefix)
    return "server-%x-%x" % (st.st_dev, st.st_ino)


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def processes(prefix):
    """(servers, programs): lists of (pid, description) of the prefix's processes."""
    prefix = os.path.abspath(prefix)
    try:
        sdir = server_folder_name(prefix)
    except OSError:
        sdir = None
    wanted_env = b"WINEPREFIX=" + prefix.encode()
    servers, programs = [], []
    me = os.getpid()
    root = os.stat("/")
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        pid = int(entry)
        try:
            if os.stat("/proc/%d" % pid).st_uid != os.getuid():
                continue
            there = os.stat("/proc/%d/root" % pid)
        except OSError:
            continue
        # A program of another machine made on this one (a chroot of its own, as a fresh-machine
        # run is) can carry the same WINEPREFIX path: it is not this prefix's.
        if (there.st_dev, there.st_ino) != (root.st_dev, root.st_ino):
            continue
        comm = (_read("/proc/%d/comm" % pid) or b"").decode(errors="replace").strip()
        cmdline = (_read("/proc/%d/cmdline" % pid) or b"").replace(b"\0", b" ").decode(errors="replace").strip()
        if comm in SERVER_NAMES:
            try:
                cwd = os.readlink("/proc/%d/cwd" % pid)
            except OSError:
                continue
            if sdir is not None and os.path.basename(cwd) == sdir:
                servers.append((pid, "%s in %s" % (cmdline, os.path.dirname(cwd))))
            continue
        environ = _read("/proc/%d/environ" % pid)
        if environ is not None and wanted_env in environ.split(b"\0"):
            programs.append((pid, cmdline or comm))
    return servers, programs


def sweep(prefix):
    servers, programs = processes(prefix)
    for pid, what in programs + servers:
        try:
            os.kill(pid, signal.SIGKILL)
            print("wine_prefix: killed %d %s" % (pid, what))
        except OSError:
            pass
    return len(programs) + len(servers)


def note(state_dir, text):
    with open(os.path.join(state_dir, "wineserver.failed"), "a", encoding="utf-8") as f:
        f.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))


def watch(prefix, state_dir, server=None):
    """server: the wineserver process that serve started, or None."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    known_server = None
    seen = []  # the last checks' findings; a finding counts once it held for CHECKS_TO_TELL checks
    while not stopping:
        servers, programs = processes(prefix)
        finding = None
        if len(servers) > 1:
            # A second server also shows for a moment when a `wineserver -pN` finds the first
            # one running and leaves: only the same pair seen in consecutive checks counts.
            finding = ("two", tuple(pid for pid, _ in servers),
                       "two wineservers serve %s at once: %s" % (prefix, ", ".join("%d %s" % s for s in servers)))
        elif not servers and programs:
            finding = ("none", (), "the wineserver of %s%s is gone while %d of its programs live: %s" % (
                prefix, "" if known_server is None else " (pid %d)" % known_server, len(programs),
                "; ".join("%d %s" % p for p in programs[:12])))
        elif servers and known_server is not None and servers[0][0] != known_server:
            finding = ("replaced", (servers[0][0],), "the wineserver of %s (pid %d) was replaced by %d %s" % (
                prefix, known_server, servers[0][0], servers[0][1]))
            known_server = servers[0][0]
        elif servers:
            known_server = servers[0][0]
        if server is not None and server.poll() is not None:
            note(state_dir, "the wineserver of %s (pid %d) ended %s%s" % (
                prefix, server.pid, how_it_ended(server.returncode), last_words(state_dir)))
            keep_core(prefix, state_dir)
            server = None
        seen = (seen + [finding])[-CHECKS_TO_TELL:]
        if finding is not None and (finding[0] == "replaced" or
                                    (len(seen) == CHECKS_TO_TELL and all(f is not None and f[:2] == finding[:2]
                                                                         for f in seen))):
            note(state_dir, finding[2])
            seen = []
            if finding[0] == "none":
                # Without a server they would wait for ever; ended now, their tests fail at once.
                for pid, _ in programs:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        time.sleep(CHECK_INTERVAL_S)
    if server is not None:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()


def how_it_ended(returncode):
    if returncode < 0:
        number = -returncode
        try:
            name = signal.Signals(number).name
        except ValueError:
            name = "signal %d" % number
        return "by %s (%d)" % (name, number)
    return "with exit code %d" % returncode


def last_words(state_dir):
    try:
        with open(os.path.join(state_dir, "wineserver.log"), "rb") as f:
            text = f.read()[-600:].decode(errors="replace").strip()
    except OSError:
        return ""
    return "; it said: " + text.replace("\n", " | ") if text else "; it said nothing"


def keep_core(prefix, state_dir):
    for entry in os.listdir("/tmp"):
        folder = os.path.join("/tmp", entry, server_folder_name(prefix))
        core = os.path.join(folder, "core")
        if os.path.isfile(core):
            os.replace(core, os.path.join(state_dir, "wineserver.core"))


def allow_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def serve(prefix, state_dir):
    """The prefix's one server for a test run, in the foreground so that how it ends is seen."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    # What the server says before it ends (its fatal errors) is kept beside the notes.
    with open(os.path.join(state_dir, "wineserver.log"), "ab") as log:
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT, preexec_fn=allow_core_files)
    watch(prefix, state_dir, server)


def wait_ready(prefix):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        servers, _ = processes(prefix)
        if servers and any(os.path.exists(os.path.join("/proc/%d/cwd" % pid, "socket")) for pid, _ in servers):
            return True
        time.sleep(0.1)
    return False


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("list", "sweep", "watch", "serve", "ready"):
        sys.exit(__doc__)
    action, prefix = sys.argv[1], os.path.abspath(sys.argv[2])
    if action == "list":
        servers, programs = processes(prefix)
        for pid, what in servers:
            print("server %d %s" % (pid, what))
        for pid, what in programs:
            print("program %d %s" % (pid, what))
    elif action == "sweep":
        sweep(prefix)
    elif action == "ready":
        sys.exit(0 if wait_ready(prefix) else 1)
    elif action == "serve":
        serve(prefix, sys.argv[3] if len(sys.argv) > 3 else os.path.dirname(prefix))
    else:
        watch(prefix, sys.argv[3] if len(sys.argv) > 3 else os.path.dirname(prefix))


if __name__ == "__main__":
    main()
