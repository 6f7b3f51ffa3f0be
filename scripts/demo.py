#!/usr/bin/env python3
"""The demo of `make demo` (run through scripts/demo.sh BUILD_DIR).

1. starts nginx with its RTMP module on a free loopback port (configuration, media and logs in
   BUILD_DIR/demo, see rtmpserver.py);
2. makes a 10-second recording from ffmpeg's test sources and starts a live stream that ffmpeg
   publishes in real time for 15 seconds;
3. downloads both at once with zarnget (./zarnget), showing its progress lines;
4. checks both files with ffprobe and prints their codecs and durations;
5. stops everything it started, also on failure or Ctrl+C.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import rtmpserver  # noqa: E402

RECORDED_SECONDS = 10
LIVE_SECONDS = 15
# After its publisher has gone, the downloader waits this long for the stream to come back
# before it calls the download complete.
REPUBLISH_WAIT_SECONDS = 2
ZARNGET_TIMEOUT = 75


def say(text):
    print("demo: " + text, flush=True)


def probe(path):
    """(format, {codec_type: codec_name}, seconds of media) as ffprobe reads the file, or None.
    The seconds are those of the last packet: a live file's metadata may promise more."""
    proc = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                           "format=format_name:stream=codec_type,codec_name:packet=pts_time", "-of", "json",
                           path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if proc.returncode != 0:
        return None
    info = json.loads(proc.stdout)
    codecs = {s.get("codec_type"): s.get("codec_name") for s in info.get("streams", [])}
    times = [float(p["pts_time"]) for p in info.get("packets", []) if p.get("pts_time") not in (None, "N/A")]
    return info.get("format", {}).get("format_name", "?"), codecs, max(times) if times else 0.0


def wait_for_wineserver(build):
    """The Wine prefix's server and its services end a few seconds after their last program;
    wait for that so that the demo leaves nothing running."""
    env = dict(os.environ, WINEPREFIX=os.path.join(build, "wineprefix"))
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=8, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        say("Wine's server for %s is kept up by others (such as a test run); it ends by itself"
            % env["WINEPREFIX"])


def run_zarnget(build, args):
    env = dict(os.environ, ZARNGET_BUILD=build, ZARN_REPUBLISH_WAIT=str(REPUBLISH_WAIT_SECONDS))
    command = [os.path.join(ROOT, "zarnget")] + args
    print("$ ./zarnget " + " ".join(args), flush=True)
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
    try:
        return proc.wait(timeout=ZARNGET_TIMEOUT)
    except subprocess.TimeoutExpired:
        say("zarnget did not finish within %d s; stopping it" % ZARNGET_TIMEOUT)
        return stop_zarnget(proc)
    except KeyboardInterrupt:
        # A terminal's Ctrl+C reached zarnget too; it stops its downloads and ends.
        stop_zarnget(proc)
        raise


def stop_zarnget(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGINT)  # Wine hands this to zarnget as Ctrl+C
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    missing = [n for n in ("zarnget.exe", "zarnlib.dll", "zarn.exe")
               if not os.path.isfile(os.path.join(build, "bin", n))]
    if missing:
        sys.exit("demo: not built: %s (run make build)" % ", ".join(missing))

    work = os.path.join(build, "demo")
    downloads = os.path.join(work, "downloads")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(downloads)
    started = time.monotonic()
    status = 1
    server = publisher = None
    try:
        server = rtmpserver.RtmpServer(os.path.join(work, "server")).start()
        say("nginx RTMP server on 127.0.0.1:%d (configuration in %s)" % (server.port, server.conf_path))
        recorded = rtmpserver.make_recording(os.path.join(server.media_dir, "recorded.flv"),
                                             duration=RECORDED_SECONDS)
        say("recorded sample: %d s of ffmpeg test pictures and tone, %s" % (RECORDED_SECONDS, recorded))
        live_url = server.live_url("live")
        publisher = rtmpserver.LivePublisher(live_url, duration=LIVE_SECONDS,
                                             log_path=os.path.join(work, "publisher.log")).start()
        if not rtmpserver.wait_for_live(live_url, timeout=20):
            raise RuntimeError("the live stream did not come up; see %s" % os.path.join(work, "publisher.log"))
        say("live sample: ffmpeg publishes to %s for %d s" % (live_url, LIVE_SECONDS))

        code = run_zarnget(build, ["-d", downloads, server.vod_url("recorded.flv"), live_url])
        say("zarnget exit status %d" % code)

        files = [os.path.join(downloads, "recorded.flv"), os.path.join(downloads, "live.flv")]
        good = code == 0
        for path in files:
            info = probe(path) if os.path.isfile(path) else None
            if info is None:
                say("%s: missing or unreadable" % path)
                good = False
                continue
            fmt, codecs, duration = info
            say("%s: %s, video %s, audio %s, %.1f s of media, %d bytes" % (
                os.path.basename(path), fmt, codecs.get("video", "none"), codecs.get("audio", "none"),
                duration, os.path.getsize(path)))
            good = good and codecs.get("video") == "h264" and codecs.get("audio") == "aac" and duration > 1
        status = 0 if good else 1
        say("%s in %.0f s" % ("done" if good else "FAILED", time.monotonic() - started))
    except KeyboardInterrupt:
        say("interrupted")
        status = 130
    except Exception as error:  # noqa: BLE001 - the demo reports and cleans up
        say("FAILED: %s" % error)
        status = 1
    finally:
        if publisher is not None:
            publisher.stop()
        if server is not None:
            server.stop()
        rtmpserver.stop_all()
        wait_for_wineserver(build)
    return status


if __name__ == "__main__":
    sys.exit(main())
