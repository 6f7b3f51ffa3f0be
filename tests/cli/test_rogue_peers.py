"""A program of the same user attacks the pipes of one download that zarnget runs with the
real zarnlib.dll and zarn.exe against a local nginx RTMP server (tests/tools/rogue_peer):
it connects to the callback pipe first and fakes a whole download, or it takes the name of
the callback pipe or of the command pipe before the download starts. The download must end
as it really went, never as the rogue says.

    python3 test_rogue_peers.py WINE_RUN BIN_DIR ROGUE_EXE WORK_DIR [unittest options]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

import rtmpserver  # noqa: E402
from zarnget_cli import ZarngetCli, _die_with_parent, json_events, probe, winpath  # noqa: E402

CLI = None
ROGUE = None
WORK = None
SERVER = None
CLIP_SECONDS = 3.0
FAIL_COMMAND_PIPE = 1014  # zarn.exe: its command pipe could not be created
ACCESS_DENIED = 5


def setUpModule():
    global SERVER
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "server")).start()
    rtmpserver.make_recording(os.path.join(SERVER.media_dir, "clip.flv"), duration=CLIP_SECONDS)
    CLI.keep_wineserver()


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


class RoguePeerTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="rogue-", dir=WORK)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.output = os.path.join(self.dir, "clip.flv")

    def attack(self, scenario):
        """zarnget --json downloading the clip, started by the rogue; (events, rogue's lines)."""
        command = [CLI.wine_run, ROGUE, scenario, winpath(CLI.exe), "--json", "-o", self.output,
                   SERVER.vod_url("clip.flv")]
        result = subprocess.run(command, env=CLI._env(None), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120, text=True, encoding="utf-8",
                                errors="replace", preexec_fn=_die_with_parent)
        said = [line for line in result.stderr.splitlines() if line.startswith("rogue: ")]
        self.report = result.stdout + result.stderr
        return result.returncode, json_events(result.stdout), said

    def test_a_client_that_connects_first_is_turned_away_and_the_real_download_completes(self):
        code, events, said = self.attack("connect-first")
        self.assertEqual(0, code, self.report)
        self.assertIn("rogue: connected to the callback pipe", said, self.report)
        self.assertFalse([line for line in said if line.endswith(" answered")], self.report)

        self.assertEqual("completed", events[-1]["event"], self.report)
        self.assertTrue(all(e["output"] == winpath(self.output) for e in events), self.report)
        self.assertFalse([e for e in events if e["event"] == "paramChanged" and "evil" in e["output"]])
        progress = [e["downloadedBytes"] for e in events if e["event"] == "progress"]
        self.assertNotIn(123731968, progress, "the rogue's progress reached the host")
        info = probe(self.output)
        self.assertIsNotNone(info, self.report)
        self.assertGreaterEqual(info["duration"], CLIP_SECONDS - 0.5)
        self.assertEqual(os.path.getsize(self.output), progress[-1])

    def test_a_squatted_callback_name_fails_the_run_as_a_callback_pipe_failure(self):
        code, events, said = self.attack("squat-callback")
        self.assertEqual(1, code, self.report)
        failures = [(e["error1"], e["error2"]) for e in events if e["event"] == "failed"]
        self.assertEqual([(8, 0), (820, 200)], failures, self.report)
        self.assertFalse([line for line in said if "connected to the squatted" in line], self.report)
        self.assertFalse(os.path.exists(self.output))

    def test_a_squatted_command_name_fails_the_download_with_the_downloaders_code(self):
        code, events, said = self.attack("squat-command")
        self.assertEqual(1, code, self.report)
        failed = [e for e in events if e["event"] == "failed"]
        self.assertEqual(1, len(failed), self.report)
        self.assertEqual((FAIL_COMMAND_PIPE, ACCESS_DENIED), (failed[0]["error1"], failed[0]["error2"]), self.report)
        # The library may have opened the squatted pipe, but never sent a command on it.
        self.assertFalse([line for line in said if line.startswith("rogue: received frame")], self.report)


def main():
    global CLI, ROGUE, WORK
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    CLI = ZarngetCli(sys.argv[1], sys.argv[2])
    ROGUE = os.path.abspath(sys.argv[3])
    WORK = os.path.abspath(sys.argv[4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)


if __name__ == "__main__":
    main()
