"""zarnget's command line as a user meets it: help, version, and every kind of bad usage ends
with exit status 2 and a one-line reason on standard error, before anything is downloaded.

    python3 test_zarnget_usage.py WINE_RUN BIN_DIR [unittest options]
"""

import os
import sys
import tempfile
import unittest

from zarnget_cli import ZarngetCli

CLI = None


class UsageTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zarnget-usage-")
        self.addCleanup(self.tmp.cleanup)

    def write_list(self, text, name="list.txt"):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_help_and_version(self):
        result = CLI.run(["--help"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("Usage: zarnget [options] URL...", result.stdout)
        for option in ("-i FILE", "-o FILE", "-d DIR", "-t TITLE", "-f FORMAT", "-j N", "-v [N]", "-q", "--json",
                       "-y, --force", "Exit status:", "  4  the server was not reached", "  130  interrupted"):
            self.assertIn(option, result.stdout)
        result = CLI.run(["--version"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stdout.strip(), r"^zarnget \d+\.\d+\.\d+ \((x86|x64)\)$")

    def test_bad_usage_exits_2_with_one_line(self):
        url = "rtmp://127.0.0.1:1/vod/a.flv"
        bad_list = self.write_list("rtmp://h/a/one\nrtmp://h/a/two \"no end\n", "bad.txt")
        crowded = self.write_list("rtmp://h/a/one out.flv title extra\n", "crowded.txt")
        empty = self.write_list("# only a comment\n\n", "empty.txt")
        cases = [
            ([], "no URL given"),
            (["-j", "0", url], "-j wants a number from 1 to 32"),
            (["-j", "33", url], "-j wants a number from 1 to 32"),
            (["-v9", url], "-v wants a number from 0 to 6"),
            (["-f", "x", url], "-f wants a whole number"),
            ([url, "-o"], "option -o needs a value"),
            (["--frobnicate", url], "unknown option '--frobnicate'"),
            (["-o", "x.flv", url, url + "2"], "-o names one file but 2 downloads were given"),
            (["-i", bad_list], "line 2: a quoted field has no closing quote"),
            (["-i", crowded], "line 1: more than URL, output and title"),
            (["-i", os.path.join(self.tmp.name, "missing.txt")], "cannot read the list"),
            (["-i", empty], "holds no URL"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                result = CLI.run(args, cwd=self.tmp.name)
                self.assertEqual(2, result.returncode, result.stdout + result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(1, len(lines), result.stderr)
                self.assertTrue(lines[0].startswith("zarnget: "), lines[0])
                self.assertIn(reason, lines[0])
                self.assertEqual("", result.stdout)


class LauncherTest(unittest.TestCase):
    """./zarnget passes arguments, standard input and the exit status through."""

    def test_arguments_input_and_status_pass_through(self):
        result = CLI.run(["--version"], launcher=True)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertRegex(result.stdout, r"^zarnget \d+\.\d+\.\d+ \((x86|x64)\)\n$")
        result = CLI.run(["-t", "two words", "-j", "0", "rtmp://h/a/s"], launcher=True)
        self.assertEqual(2, result.returncode)
        self.assertEqual("zarnget: -j wants a number from 1 to 32, not '0'\n", result.stderr)
        result = CLI.run(["-i", "-"], stdin="# nothing but a comment\n", launcher=True)
        self.assertEqual(2, result.returncode)
        self.assertEqual("zarnget: the list - holds no URL\n", result.stderr)


def main():
    global CLI
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    CLI = ZarngetCli(sys.argv[1], sys.argv[2])
    CLI.keep_wineserver()
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
