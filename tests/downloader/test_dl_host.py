"""dl_host against fake_downloader.exe: the test host itself must be right before it judges zarn.exe.

usage: test_dl_host.py WINE_RUN DL_HOST_EXE FAKE_DOWNLOADER_EXE [unittest args]
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dltest  # noqa: E402

WINE = DL_HOST = FAKE = None


def run(url, **options):
    options.setdefault("timeout", 30)
    return dltest.run_host(WINE, DL_HOST, FAKE, url, options.pop("output", "C:\\out.flv"), **options)


class CommandLine(unittest.TestCase):
    def test_values_reach_the_downloader_unchanged(self):
        # Quotes, spaces, trailing backslashes and extreme numbers, as the launch rules require.
        cases = [
            ("plain", "C:\\dl\\out.flv", 0, 1),
            ('say "hi"', "C:\\a b\\o \"x\"\\", -5, 18446744073709551615),
            ("back\\\\\"slash", "C:\\trailing\\\\", -2147483648, 0),
            ("", "", 2147483647, 42),
        ]
        for title, output, fmt, iid in cases:
            with self.subTest(title=title, output=output):
                r = run("fake://complete", title=title, output=output, fmt=fmt, iid=iid)
                echoed = {l["type"]: l["text"] for l in r.requests if 101 <= l["type"] <= 105}
                self.assertEqual(echoed, {101: title, 102: output, 103: "fake://complete",
                                          104: str(fmt), 105: str(iid)}, r.describe())
                self.assertTrue(r.event("launched")["cmdline"].endswith(" /format %d " % fmt))

    def test_wrong_key_and_missing_argument_are_seen_as_exit_codes(self):
        for options, code in ((dict(key="wrongk"), 2), (dict(omit=["url"]), 3)):
            with self.subTest(options=options):
                r = run("fake://complete", **options)
                self.assertEqual((r.rc, r.exit_code), (code, code), r.describe())
                self.assertIsNone(r.event("callback_connected"), r.describe())
                self.assertFalse(r.event("command_pipe")["found"], r.describe())


class Pipes(unittest.TestCase):
    def test_complete_run_is_answered_and_recorded(self):
        r = run("fake://complete")
        self.assertEqual(r.rc, 0, r.describe())
        self.assertEqual([l["type"] for l in r.requests if l["type"] < 100], [26, 26, 26, 28])
        self.assertTrue(all(l["answered"] for l in r.requests))
        self.assertEqual(dltest.request_args(r.of_type(26)[1]["text"]),
                         {"downloadedbytes": "2000", "progress": "0", "time": "2", "speed": "10"})
        pipe = r.event("command_pipe")
        self.assertTrue(pipe["found"] and pipe["message"], r.describe())

    def test_stop_and_custom_command(self):
        r = run("fake://stop", command="status please", stop_on_progress=3, silent_after_stop=True)
        self.assertEqual(r.rc, 0, r.describe())
        sent = [(e["type"], e["text"]) for e in r.events("sent")]
        self.assertEqual(sent, [(10000, "status please"), (3, "/stop")])
        answers = [(e["ok"], e["type"], e["text"]) for e in r.events("answer")]
        self.assertEqual(answers, [(True, 10000, "fake:status please"), (True, 3, "stopping")])
        stopped = r.of_type(27)
        self.assertEqual(len(stopped), 1, r.describe())
        self.assertFalse(stopped[0]["answered"], "the stop report came after the stop decision")
        self.assertGreaterEqual(len(r.of_type(26)), 3)

    def test_timeout_terminates_the_downloader(self):
        r = run("fake://stop", timeout=2)
        self.assertEqual(r.rc, 250, r.describe())
        self.assertIsNotNone(r.event("timeout"))
        self.assertIsNone(r.event("exit"))

    def test_failure_report(self):
        r = run("fake://fail")
        self.assertEqual(r.rc, 1, r.describe())
        self.assertEqual(dltest.request_args(r.of_type(25)[0]["text"]), {"error1": "5", "error2": "7"})


class Ends(unittest.TestCase):
    def test_every_end_says_on_stderr_how_it_ended(self):
        # An exit code with nothing on either stream can then only come from outside dl_host.
        for url, options, code, why in (("fake://complete", {}, 0, "the downloader's exit code"),
                                        ("fake://fail", {}, 1, "the downloader's exit code"),
                                        ("fake://stop", dict(timeout=2), 250, "the run's time-out")):
            with self.subTest(url=url, code=code):
                r = run(url, **options)
                self.assertEqual(r.rc, code, r.describe())
                self.assertIn("dl_host: started, process ", r.stderr)
                self.assertIn("dl_host: exit %d: %s" % (code, why), r.stderr)
                self.assertIsNone(r.how_it_ended(), r.describe())


class RequestArgs(unittest.TestCase):
    def test_split_and_scan_like_the_library(self):
        cases = [
            ('/param 1 /output "C:\\a b\\x.flv"', {"param": "1", "output": "C:\\a b\\x.flv"}),
            ("-PROGRESS 50", {"progress": "50"}),
            ("/progress -5", {"progress": None, "5": None}),
            ('/output "C:\\dir\\\\"', {"output": "C:\\dir\\"}),
            ('/title "a \\"b\\""', {"title": 'a "b"'}),
            ("/x 1 /x 2", {"x": "2"}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(dltest.request_args(text), expected)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    WINE, DL_HOST, FAKE = sys.argv[1:4]
    dltest.keep_wineserver(WINE)
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
