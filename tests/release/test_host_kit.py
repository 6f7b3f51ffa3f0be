"""What a host developer gets, tried as one would: the two example hosts download a recorded
stream from a local nginx; the release bundle of the build's architecture, unpacked into an
empty folder, builds both examples without the source tree (plain C with clang-cl and
zarnlib.lib, C++ with mingw and CMake's find_package, which refuses the bundle to a build of
the other architecture) and they download too; zarnget --version and the downloader's
"/version" answer give the project's version, zarnget's with its architecture. With the x86
build named (--x86-build, in the x64 build's run), the mixed pairs: the x64 library drives the
x86 zarn.exe and the x86 library the x64 zarn.exe, under the 64-bit prefix.

    python3 test_host_kit.py WINE_RUN BUILD_DIR VERSION WORK_DIR ARCH [--x86-build DIR] [unittest options]
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
sys.path.insert(0, os.path.join(HERE, "..", "downloader"))

import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from zarnget_cli import probe, winpath  # noqa: E402

WINE = BUILD = VERSION = WORK = ARCH = X86_BUILD = None
SERVER = None
CLIP_SECONDS = 3.0
LLVM = "/usr/lib/llvm-14/bin"
WINE_SDK = "/usr/include/wine/wine"
# What a host developer of each architecture uses.
ARCHES = {
    "x86": {"bundle": "win32", "format": "pei-i386", "objdump": "i686-w64-mingw32-objdump",
            "msvc_target": "i686-pc-windows-msvc", "link_flags": ["/safeseh:no"],
            "pe_libs": "/usr/lib/i386-linux-gnu/wine/i386-windows", "processor": "i686",
            "cxx": "i686-w64-mingw32-g++-posix"},
    "x64": {"bundle": "win64", "format": "pei-x86-64", "objdump": "x86_64-w64-mingw32-objdump",
            "msvc_target": "x86_64-pc-windows-msvc", "link_flags": [],
            "pe_libs": "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "processor": "x86_64",
            "cxx": "x86_64-w64-mingw32-g++-posix"},
}


def broken_links(root):
    """Each Markdown link of the texts under root to a file (not a web address, not an anchor of
    the same text) that is not there, as "text: target"."""
    broken = []
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                if not os.path.exists(os.path.join(folder, target.split("#")[0])):
                    broken.append("%s: %s" % (os.path.relpath(path, root), target))
    return broken


def file_format(path):
    """The PE format objdump names: pei-i386 or pei-x86-64."""
    dump = run(["objdump", "-f", path])
    for line in dump.stdout.splitlines():
        if "file format" in line:
            return line.split()[-1]
    return None


def setUpModule():
    global SERVER
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "server")).start()
    rtmpserver.make_recording(os.path.join(SERVER.media_dir, "clip.flv"), duration=CLIP_SECONDS)
    dltest.keep_wineserver(WINE, seconds=10)


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


def run(cmd, timeout=120, cwd=None):
    return subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=timeout)


def run_host(cmd, done_text, timeout=90, cwd=None):
    """Runs an example host. Under Wine 8 a host that returns from main right after hrtmp_stop
    can die of SIGSEGV in Wine's own thread teardown (README, Windows and Wine: cores showed no
    frame of ours). Such a run, recognised by the signal after the host had printed done_text,
    its work done, is run once more, and the retry is printed; any other failure stands."""
    result = run(cmd, timeout=timeout, cwd=cwd)
    if result.returncode == -signal.SIGSEGV and done_text in result.stdout:
        print("wine-retry: host_kit: %s died of SIGSEGV after \"%s\" (Wine's crash at process exit); running it again once"
              % (os.path.basename(cmd[1]), done_text), flush=True)
        result = run(cmd, timeout=timeout, cwd=cwd)
    return result


class HostKitTest(unittest.TestCase):
    def fresh_dir(self, name):
        path = os.path.join(WORK, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def assertDownloads(self, exe, out_dir):
        """Runs an example host on the recording; it must exit 0 and leave a valid FLV."""
        output = os.path.join(out_dir, os.path.basename(exe) + ".flv")
        result = run_host([WINE, exe, SERVER.vod_url("clip.flv"), winpath(output)], "completed: " + winpath(output))
        self.assertEqual(0, result.returncode, result.stdout)
        # The path comes back through onDownloadParamChanged and the caller-buffer calls.
        self.assertIn("writes " + winpath(output), result.stdout)
        self.assertIn("completed: " + winpath(output), result.stdout)
        self.assertIn("started", result.stdout)
        info = probe(output)
        self.assertIsNotNone(info, "ffprobe cannot read %s\n%s" % (output, result.stdout))
        self.assertEqual("flv", info["format"])
        self.assertEqual({"video": "h264", "audio": "aac"}, info["codecs"])
        self.assertGreaterEqual(info["duration"], CLIP_SECONDS - 0.5)

    def test_examples_built_in_the_tree_download_a_recording(self):
        out = self.fresh_dir("in-tree")
        for name in ("c_host.exe", "cpp_host.exe"):
            with self.subTest(name):
                self.assertDownloads(os.path.join(BUILD, "bin", name), out)

    def test_a_relative_mp4_output_is_an_flv_file_in_the_hosts_current_folder(self):
        out = self.fresh_dir("relative")
        result = run_host([WINE, os.path.join(BUILD, "bin", "c_host.exe"), SERVER.vod_url("clip.flv"), "relative.mp4"],
                          "completed: ", cwd=out)
        self.assertEqual(0, result.returncode, result.stdout)
        info = probe(os.path.join(out, "relative.mp4"))
        self.assertIsNotNone(info, "no relative.mp4 in the host's current folder\n" + result.stdout)
        self.assertEqual("flv", info["format"])

    def test_bundle_builds_both_examples_outside_the_tree_and_they_download(self):
        arch = ARCHES[ARCH]
        built = run(["cmake", "--build", BUILD, "--target", "dist"], timeout=600)
        self.assertEqual(0, built.returncode, built.stdout)
        bundle_zip = os.path.join(BUILD, "dist", "zarnlib-%s-%s.zip" % (VERSION, arch["bundle"]))
        unpacked = self.fresh_dir("bundle")
        with zipfile.ZipFile(bundle_zip) as z:
            z.extractall(unpacked)
        root = os.path.join(unpacked, "zarnlib-%s-%s" % (VERSION, arch["bundle"]))
        for part in ("bin/zarnlib.dll", "bin/zarn.exe", "bin/zarnget.exe", "include/zarnlib.h",
                     "lib/zarnlib.lib", "lib/libzarnlib.dll.a", "lib/cmake/zarnlib/zarnlibConfig.cmake",
                     "lib/cmake/zarnlib/zarnlibConfigVersion.cmake", "docs/host-guide.md",
                     "examples/c_host/c_host.c", "examples/cpp_host/cpp_host.cpp",
                     "examples/cpp_host/CMakeLists.txt", "README.md", "CHANGES.md", "LICENSE.md"):
            self.assertTrue(os.path.isfile(os.path.join(root, part)), part)
        self.assertEqual([], broken_links(root), "links of the bundle's texts to files it does not hold")
        # Nothing to ship beside them but each other: they import Windows system DLLs only.
        # secur32 is not among them: zarn.exe loads it for rtmps:// downloads only. ntdll: the
        # x64 threads signal their end with NtSetEvent. winhttp: zarn.exe reads the user's proxy
        # setting with it.
        system = {"advapi32.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "shell32.dll",
                  "winhttp.dll", "ws2_32.dll"}
        for name in ("zarnlib.dll", "zarn.exe", "zarnget.exe"):
            path = os.path.join(root, "bin", name)
            self.assertEqual(arch["format"], file_format(path), name)
            dump = run([arch["objdump"], "-p", path])
            imports = {line.split()[-1].lower() for line in dump.stdout.splitlines() if "DLL Name:" in line}
            self.assertTrue(imports and imports <= system, "%s imports %s" % (name, sorted(imports)))
        for name in ("zarnlib.lib", "libzarnlib.dll.a"):
            members = run(["objdump", "-f", os.path.join(root, "lib", name)]).stdout
            self.assertIn("file format " + arch["format"].replace("pei-", "pe-"), members, name)
        out = self.fresh_dir("bundle-downloads")

        # Plain C, Microsoft ABI: clang-cl and lld-link with the bundle's header and zarnlib.lib.
        c_dir = self.fresh_dir("bundle-c")
        obj, exe = os.path.join(c_dir, "c_host.obj"), os.path.join(c_dir, "c_host.exe")
        compiled = run([LLVM + "/clang-cl", "--target=" + arch["msvc_target"], "/nologo", "/c", "/W4", "/WX",
                        "/GS-", "/Zl", "-imsvc", WINE_SDK + "/msvcrt", "-imsvc", WINE_SDK + "/windows",
                        "-I", os.path.join(root, "include"), "/Fo" + obj, "--",
                        os.path.join(root, "examples", "c_host", "c_host.c")])
        self.assertEqual(0, compiled.returncode, compiled.stdout)
        pe_libs = arch["pe_libs"]
        linked = run([LLVM + "/lld-link", "/nologo", "/subsystem:console", "/entry:wmainCRTStartup"]
                     + arch["link_flags"]
                     + ["/out:" + exe, obj, os.path.join(root, "lib", "zarnlib.lib"),
                        pe_libs + "/libucrtbase.a", pe_libs + "/libkernel32.a", pe_libs + "/libwinecrt0.a"])
        self.assertEqual(0, linked.returncode, linked.stdout)
        self.assertEqual(arch["format"], file_format(exe))
        for name in ("zarnlib.dll", "zarn.exe"):
            shutil.copy(os.path.join(root, "bin", name), c_dir)
        self.assertDownloads(exe, out)

        # C++, mingw: CMake with find_package(zarnlib) and nothing from the source tree.
        def configure(build_dir, target):
            return run(["cmake", "-S", os.path.join(root, "examples", "cpp_host"), "-B", build_dir,
                        "-DCMAKE_SYSTEM_NAME=Windows", "-DCMAKE_SYSTEM_PROCESSOR=" + target["processor"],
                        "-DCMAKE_CXX_COMPILER=" + target["cxx"], "-DCMAKE_PREFIX_PATH=" + root,
                        "-DCMAKE_FIND_ROOT_PATH=" + root])

        cpp_build = self.fresh_dir("bundle-cpp")
        configured = configure(cpp_build, arch)
        self.assertEqual(0, configured.returncode, configured.stdout)
        built = run(["cmake", "--build", cpp_build], timeout=300)
        self.assertEqual(0, built.returncode, built.stdout)
        self.assertEqual(arch["format"], file_format(os.path.join(cpp_build, "cpp_host.exe")))
        self.assertDownloads(os.path.join(cpp_build, "cpp_host.exe"), out)

        # A build of the other architecture does not take this bundle.
        other = ARCHES["x64" if ARCH == "x86" else "x86"]
        refused = configure(self.fresh_dir("bundle-cpp-other"), other)
        self.assertNotEqual(0, refused.returncode, refused.stdout)
        self.assertIn("not accepted", refused.stdout)
        self.assertIn("(%dbit)" % (64 if ARCH == "x64" else 32), refused.stdout)

    def test_zarnget_and_the_downloader_report_the_project_version(self):
        result = run([WINE, os.path.join(BUILD, "bin", "zarnget.exe"), "--version"])
        self.assertEqual("zarnget %s (%s)" % (VERSION, ARCH), result.stdout.strip())
        output = os.path.join(self.fresh_dir("version"), "v.flv")
        # A live stream nobody publishes keeps the downloader waiting while it is asked.
        host = dltest.run_host(WINE, os.path.join(BUILD, "tests", "downloader", "dl_host.exe"),
                               os.path.join(BUILD, "bin", "zarn.exe"), SERVER.live_url("nobody"),
                               winpath(output), timeout=60, command="/version", command_after=0.5,
                               stop_after=1.5)
        answers = [e["text"] for e in host.events("answer") if e.get("type") == 10000]
        self.assertEqual(["zarn " + VERSION], answers, host.describe())


    def test_mixed_pairs_the_library_of_one_architecture_drives_the_downloader_of_the_other(self):
        """Under the 64-bit prefix, as on 64-bit Windows: each example host with its own library
        and, beside it, the zarn.exe of the other architecture (the library's only candidate)."""
        if ARCH != "x64" or X86_BUILD is None:
            self.skipTest("run by the x64 build, which is given the x86 build (--x86-build)")
        builds = {"x64": BUILD, "x86": X86_BUILD}
        for host_arch, downloader_arch in (("x64", "x86"), ("x86", "x64")):
            with self.subTest(library=host_arch, downloader=downloader_arch):
                folder = self.fresh_dir("mixed-%s-lib-%s-zarn" % (host_arch, downloader_arch))
                for name in ("c_host.exe", "zarnlib.dll"):
                    shutil.copy(os.path.join(builds[host_arch], "bin", name), folder)
                shutil.copy(os.path.join(builds[downloader_arch], "bin", "zarn.exe"), folder)
                for name, arch in (("c_host.exe", host_arch), ("zarnlib.dll", host_arch), ("zarn.exe", downloader_arch)):
                    self.assertEqual(ARCHES[arch]["format"], file_format(os.path.join(folder, name)), name)
                self.assertDownloads(os.path.join(folder, "c_host.exe"), folder)


if __name__ == "__main__":
    WINE, BUILD, VERSION, WORK, ARCH = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3],
                                        os.path.abspath(sys.argv[4]), sys.argv[5])
    rest = sys.argv[6:]
    if rest[:1] == ["--x86-build"]:
        X86_BUILD = os.path.abspath(rest[1])
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0]] + rest)
