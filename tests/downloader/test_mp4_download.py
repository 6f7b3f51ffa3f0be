"""zarn.exe writing MP4 (format 1: fragmented, format 2: the moov first) against Debian's nginx
RTMP module fed by ffmpeg, each file checked against zarn.exe's own FLV download (format 0) of
the same stream: every packet with the same bytes, decode and presentation time (ms) and
keyframe flag as ffprobe reads them, and a clean ffmpeg decode. Also: unknown formats and
codecs MP4 cannot hold, a codec configuration that changes mid-stream, a download killed
with SIGKILL, recorded streams resumed and a live stream rejoined after breaks, and a
fast-start rewrite that cannot be done.

usage: test_mp4_download.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import dltest  # noqa: E402
import rtmpserver  # noqa: E402
from fault_proxy import Fault, FaultProxy  # noqa: E402

WINE = DL_HOST = ZARN = WORK = None
SERVER = None
MEDIA = None

FORMAT_FLV, FORMAT_MP4, FORMAT_FASTSTART = 0, 1, 2
SAMPLES = {
    # libx264's preset makes B-frames: composition offsets are real.
    "av.flv": dict(),
    "audio.flv": dict(video=False),
    "video.flv": dict(audio=False),
    # 20000 s is past 2^24 ms: every timestamp of the stream needs FLV's extended field.
    "late.flv": dict(ts_offset=20000),
    # Codecs MP4 has no place for here: Sorenson H.263 video, Nellymoser audio.
    "h263.flv": dict(audio=False, extra_args=("-c:v", "flv")),
    "nellymoser.flv": dict(video=False, extra_args=("-c:a", "nellymoser")),
}
SAMPLE_SECONDS = 3


def setUpModule():
    global MEDIA, SERVER
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    MEDIA = os.path.join(WORK, "media")
    os.makedirs(MEDIA)
    for name, options in SAMPLES.items():
        rtmpserver.make_recording(os.path.join(MEDIA, name), duration=SAMPLE_SECONDS, **options)
    # nginx seeks only in a file with a keyframe index: the resumed downloads use one.
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(MEDIA, "av.flv"), "-c", "copy",
                    "-flvflags", "add_keyframe_index", os.path.join(MEDIA, "indexed.flv")], check=True, timeout=60)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", os.path.join(MEDIA, "av.flv"), "-c", "copy",
                    "-flvflags", "no_duration_filesize", os.path.join(MEDIA, "noduration.flv")], check=True, timeout=60)
    make_configuration_change(os.path.join(MEDIA, "changed.flv"))
    make_late_audio(os.path.join(MEDIA, "late-audio.flv"))
    SERVER = rtmpserver.RtmpServer(os.path.join(WORK, "nginx"), media_dir=MEDIA).start()
    dltest.keep_wineserver(WINE)


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
    rtmpserver.stop_all()


def make_configuration_change(path):
    """One FLV file of two recordings of different picture sizes, one after the other: the
    second's AVC sequence header comes in the middle of the stream."""
    parts = []
    for size in ("320x240", "176x144"):
        part = os.path.join(MEDIA, "part-%s.flv" % size)
        rtmpserver.make_recording(part, duration=2, audio=False, size=size)
        parts.append(dltest.parse_flv(part))
    with open(path, "wb") as out:
        out.write(b"FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00")
        offset = 0
        for flv in parts:
            media = [t for t in flv.tags if t.type == 9]
            for tag in media:
                ts = tag.timestamp + offset
                header = bytes([9]) + struct.pack(">I", len(tag.data))[1:] + struct.pack(">I", ts & 0xFFFFFF)[1:]
                out.write(header + bytes([ts >> 24]) + b"\x00\x00\x00" + tag.data)
                out.write(struct.pack(">I", 11 + len(tag.data)))
            offset += max(t.timestamp for t in media) + 40


def write_flv(path, tags):
    """An FLV file of [(type, timestamp, data)], without onMetaData."""
    with open(path, "wb") as out:
        out.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
        for kind, ts, data in tags:
            header = bytes([kind]) + struct.pack(">I", len(data))[1:] + struct.pack(">I", ts & 0xFFFFFF)[1:]
            out.write(header + bytes([ts >> 24]) + b"\x00\x00\x00" + data)
            out.write(struct.pack(">I", 11 + len(data)))


def make_late_audio(path):
    """av.flv without onMetaData, its audio (AAC configuration first) from 1.5 s on: after the
    first GOP, so after the first fragment."""
    tags = [t for t in dltest.parse_flv(os.path.join(MEDIA, "av.flv")).tags if t.type in (8, 9)]
    audio_config = next(t for t in tags if t.type == 8 and t.data[1] == 0)
    late, placed = [], False
    for t in tags:
        if t.type == 8 and (t is audio_config or t.timestamp < 1500):
            continue
        if t.type == 8 and not placed:
            late.append((8, t.timestamp, audio_config.data))
            placed = True
        late.append((t.type, t.timestamp, t.data))
    write_flv(path, late)


def out_path(name):
    return dltest.fresh_path(os.path.join(WORK, "out"), name)


def download(url, path, fmt, **options):
    options.setdefault("timeout", 40)
    return dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), fmt=fmt, **options)


def packets(path):
    """{kind: [(pts ms, dts ms, size, md5, key)]} as ffprobe reads the file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_packets", "-show_data_hash", "MD5", "-of", "json", path],
                         capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        return None
    result = {}
    for p in json.loads(out.stdout).get("packets", []):
        result.setdefault(p["codec_type"], []).append((
            round(float(p["pts_time"]) * 1000), round(float(p["dts_time"]) * 1000), int(p["size"]),
            p["data_hash"], "K" in p.get("flags", "")))
    return result


def top_level_boxes(path):
    """[(type, offset, size)] of the file's top-level boxes, up to the first that does not fit."""
    boxes = []
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        at = 0
        while at + 8 <= size:
            f.seek(at)
            length, kind = struct.unpack(">I4s", f.read(8))
            if length == 1:
                length = struct.unpack(">Q", f.read(8))[0]
            if length < 8 or at + length > size:
                break
            boxes.append((kind.decode("latin-1"), at, length))
            at += length
    return boxes


def failure(run):
    ends = run.end_reports
    if [l["type"] for l in ends] != [dltest.REQ_ERROR]:
        return None
    args = dltest.request_args(ends[0]["text"])
    return int(args.get("error1") or 0), int(args.get("error2") or 0)


class Mp4Checks:
    def assertSameAsFlv(self, path, reference, what):
        got, ref = packets(path), packets(reference)
        self.assertIsNotNone(got, "ffprobe cannot read %s" % path)
        self.assertEqual(sorted(got), sorted(ref), "stream kinds of %s" % what)
        for kind in ref:
            self.assertEqual(len(got[kind]), len(ref[kind]), "%s packet count of %s" % (kind, what))
            diff = [(i, a, b) for i, (a, b) in enumerate(zip(got[kind], ref[kind])) if a != b]
            self.assertEqual(diff[:3], [], "%s packets (index, mp4, flv) of %s" % (kind, what))
        self.assertEqual(dltest.decode_errors(path), "", "ffmpeg decode of %s" % what)

    def assertLayout(self, path, fmt, in_place=None):
        """in_place (format 2): True for a file finished where the fragments were (the moov in
        the room before them, the fragments' boxes and the old moov become free), False for a
        copy; None for either."""
        boxes = top_level_boxes(path)
        self.assertEqual(sum(size for _, _, size in boxes), os.path.getsize(path), path)
        types = [t for t, _, _ in boxes]
        if fmt == FORMAT_MP4:
            self.assertEqual(types[:2], ["ftyp", "moov"], path)
            self.assertIn(types[2], ("moof", "free"), path)  # free: the room of format 2
            self.assertEqual(types[-1], "mfra", path)
            self.assertEqual(set(types[3:-1]), {"moof", "mdat"}, path)
        elif in_place is None:
            self.assertIn(types, (["ftyp", "moov", "mdat"], self.in_place_layout(types)), path)
        elif in_place:
            self.assertEqual(types, self.in_place_layout(types), path)
        else:
            self.assertEqual(types, ["ftyp", "moov", "mdat"], path)

    @staticmethod
    def in_place_layout(types):
        """What a format 2 file finished in place of so many boxes is: ftyp, the old moov,
        the new one (with the rest of the room after it, when any), then free (moof) and mdat
        pairs and the free mfra."""
        fragments = (len(types) - 4) // 2
        rest = ["free"] if len(types) % 2 == 1 else []
        return ["ftyp", "free", "moov"] + rest + ["free", "mdat"] * fragments + ["free"]


class PacketExact(Mp4Checks, unittest.TestCase):
    # The last: no duration announced, so format 2 has no room for its moov and is copied.
    CASES = [("h264_aac", "av.flv"), ("audio_only", "audio.flv"), ("video_only", "video.flv"),
             ("past_2_24_ms", "late.flv"), ("no_duration", "noduration.flv")]

    def test_mp4_holds_the_packets_of_the_flv_download(self):
        for name, sample in self.CASES:
            url = SERVER.vod_url(sample)
            reference = out_path(name + ".flv")
            run = download(url, reference, FORMAT_FLV)
            self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
            for fmt in (FORMAT_MP4, FORMAT_FASTSTART):
                with self.subTest(case=name, format=fmt):
                    path = out_path("%s-%d.mp4" % (name, fmt))
                    run = download(url, path, fmt, title="Title of %s" % name)
                    ends = run.end_reports
                    self.assertEqual([l["type"] for l in ends], [dltest.REQ_COMPLETED], run.describe())
                    self.assertEqual(ends[0]["text"], "", "a completed report without a fast-start note")
                    self.assertLayout(path, fmt, in_place=name != "no_duration")
                    self.assertSameAsFlv(path, reference, "%s in format %d" % (name, fmt))
                    probe = json.loads(subprocess.run(
                        ["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags=title", "-of",
                         "json", path], capture_output=True, text=True, timeout=60).stdout)["format"]
                    self.assertEqual(probe.get("tags", {}).get("title"), "Title of %s" % name)
                    self.assertAlmostEqual(float(probe["duration"]), SAMPLE_SECONDS, delta=0.3)
                    # The last progress report says what the finished file holds.
                    final = dltest.request_args(run.of_type(dltest.REQ_PROGRESS)[-1]["text"])
                    self.assertEqual(int(final["downloadedbytes"]), os.path.getsize(path), run.describe())

    def test_output_without_extension_gets_mp4(self):
        base = out_path("noext")
        run = download(SERVER.vod_url("av.flv"), base, FORMAT_MP4)
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        params = [dltest.request_args(l["text"]) for l in run.of_type(dltest.REQ_PARAM)]
        self.assertEqual([(p["param"], p["output"]) for p in params], [("1", dltest.winpath(base + ".mp4"))])
        self.assertTrue(os.path.isfile(base + ".mp4"))


class Failures(Mp4Checks, unittest.TestCase):
    def test_unknown_formats_fail_before_connecting(self):
        # Nothing listens at the URL: a download that tried to connect would fail otherwise.
        url = "rtmp://127.0.0.1:%d/vod/av.flv" % rtmpserver.free_port()
        for fmt in (3, -1, 100):
            with self.subTest(format=fmt):
                path = out_path("unknown-%d.mp4" % fmt)
                run = download(url, path, fmt, timeout=20, env={"ZARN_RECONNECT_ATTEMPTS": "0"})
                self.assertEqual(failure(run), (1022, fmt & 0xFFFFFFFF), run.describe())
                self.assertFalse(os.path.exists(path), "a file was written")
                self.assertIn(1022, dltest.documented_failure_codes())

    def test_codecs_mp4_cannot_hold_fail_and_leave_no_file(self):
        for sample, codec in (("h263.flv", 2), ("nellymoser.flv", 6)):
            for fmt in (FORMAT_MP4, FORMAT_FASTSTART):
                with self.subTest(sample=sample, format=fmt):
                    path = out_path("%s-%d.mp4" % (sample, fmt))
                    run = download(SERVER.vod_url(sample), path, fmt)
                    self.assertEqual(failure(run), (1023, codec), run.describe())
                    self.assertFalse(os.path.exists(path), "a half-written file stays")
                    self.assertFalse(os.path.exists(path + ".faststart"))
            # The host can try again with FLV.
            flv = out_path(sample)
            run = download(SERVER.vod_url(sample), flv, FORMAT_FLV)
            self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        self.assertIn(1023, dltest.documented_failure_codes())

    def test_a_configuration_change_fails_and_keeps_what_came_before(self):
        for fmt in (FORMAT_MP4, FORMAT_FASTSTART):
            with self.subTest(format=fmt):
                path = out_path("changed-%d.mp4" % fmt)
                run = download(SERVER.vod_url("changed.flv"), path, fmt)
                self.assertEqual(failure(run), (1023, 7), run.describe())
                self.assertLayout(path, fmt)
                self.assertEqual(dltest.decode_errors(path), "")
                # Only the first part, at its own picture size.
                video = packets(path)["video"]
                self.assertEqual(len(video), 50, "frames of the first part")
                size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                                       "csv=p=0", path], capture_output=True, text=True, timeout=60).stdout.strip()
                self.assertEqual(size, "320,240")

    def test_a_kind_that_first_comes_after_the_moov_fails_naming_it(self):
        # The FLV keeps the late audio; MP4 has no track left for it: 1023 with the FourCC of
        # its codec (mp4a: audio), never a completed file without it.
        flv = out_path("late-audio.flv")
        run = download(SERVER.vod_url("late-audio.flv"), flv, FORMAT_FLV)
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        self.assertIn("audio", packets(flv))
        for fmt in (FORMAT_MP4, FORMAT_FASTSTART):
            with self.subTest(format=fmt):
                path = out_path("late-audio-%d.mp4" % fmt)
                run = download(SERVER.vod_url("late-audio.flv"), path, fmt)
                self.assertEqual(failure(run), (1023, struct.unpack(">I", b"mp4a")[0]), run.describe())
                # What came before stays, whole.
                self.assertLayout(path, fmt)
                self.assertEqual(dltest.decode_errors(path), "")
                self.assertEqual(sorted(packets(path)), ["video"])

    def test_a_fast_start_rewrite_that_fails_keeps_the_fragmented_file(self):
        path = out_path("blocked.mp4")
        os.makedirs(path + ".faststart")  # where the copy would write
        # Without a duration there is no room for the moov: the file is copied.
        run = download(SERVER.vod_url("noduration.flv"), path, FORMAT_FASTSTART)
        ends = run.end_reports
        self.assertEqual([l["type"] for l in ends], [dltest.REQ_COMPLETED], run.describe())
        note = dltest.request_args(ends[0]["text"])
        self.assertEqual(note.get("faststart"), "failed", run.describe())
        self.assertNotEqual(int(note.get("error") or 0), 0, run.describe())
        self.assertLayout(path, FORMAT_MP4)
        self.assertEqual(dltest.decode_errors(path), "")


    def test_a_copy_that_a_killed_rewrite_left_goes_with_the_next_download(self):
        for fmt in (FORMAT_MP4, FORMAT_FASTSTART):
            with self.subTest(format=fmt):
                path = out_path("leftover-%d.mp4" % fmt)
                with open(path + ".faststart", "wb") as f:
                    f.write(b"\0" * 4096)  # a torn copy
                run = download(SERVER.vod_url("av.flv"), path, fmt)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                self.assertFalse(os.path.exists(path + ".faststart"), "the leftover copy stays")
                self.assertLayout(path, fmt)


class SeekWithoutHeaders(Mp4Checks, unittest.TestCase):
    def test_a_start_that_lands_without_codec_headers_gives_a_valid_file_from_its_keyframe(self):
        # nginx seeks in an indexed recording and sends the keyframe at or before the start
        # without the AVC and AAC sequence headers.
        url = SERVER.vod_url("indexed.flv")
        reference = out_path("seek-reference.flv")
        run = download(url, reference, FORMAT_FLV)
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        ref = packets(reference)
        # Keyframes every second: start=1.5 begins at the one at 1 s.
        key = max(i for i, p in enumerate(ref["video"]) if p[4] and p[1] <= 1500)
        self.assertEqual(ref["video"][key][1], 1000)
        for fmt in (FORMAT_FLV, FORMAT_MP4, FORMAT_FASTSTART):
            with self.subTest(format=fmt):
                path = out_path("seek-%d.%s" % (fmt, "flv" if fmt == FORMAT_FLV else "mp4"))
                run = download(url + " start=1.5", path, fmt)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                got = packets(path)
                self.assertIsNotNone(got, "ffprobe cannot read the file")
                self.assertEqual(dltest.decode_errors(path), "")
                # The video from that keyframe on, every frame once; timestamps start at 0.
                self.assertEqual([p[2:] for p in got["video"]], [p[2:] for p in ref["video"][key:]])
                self.assertEqual(got["video"][0][1], 0)
                # The audio is a run of the recording's from about the keyframe's time.
                audio, ref_audio = [p[2:4] for p in got["audio"]], [p[2:4] for p in ref["audio"]]
                first = ref_audio.index(audio[0])
                self.assertEqual(audio, ref_audio[first:first + len(audio)])
                self.assertEqual(len(audio), len(ref_audio) - first)
                self.assertLess(abs(ref["audio"][first][1] - 1000), 100)


class KilledDownload(Mp4Checks, unittest.TestCase):
    def test_a_download_killed_midway_plays_to_its_last_fragment(self):
        url = SERVER.live_url("killme")
        publisher = rtmpserver.LivePublisher(url, log_path=os.path.join(WORK, "publish-killme.log")).start()
        try:
            self.assertTrue(rtmpserver.wait_for_live(url, timeout=20), "the live stream did not come up")
            path = out_path("killed.mp4")
            host = dltest.start_host(WINE, DL_HOST, ZARN, url, dltest.winpath(path), fmt=FORMAT_MP4, timeout=60)
            # Some fragments into the file (keyframes every second), then SIGKILL for zarn.exe.
            def enough(lines):
                reports = [dltest.request_args(l["text"]) for l in lines if l.get("type") == dltest.REQ_PROGRESS]
                return any(float(r.get("time", 0)) >= 4 for r in reports)
            self.assertTrue(host.wait_for(enough, 30), host.describe())
            pid = dltest.find_zarn_process(dltest.winpath(path))
            self.assertIsNotNone(pid, "zarn.exe's process")
            os.kill(pid, signal.SIGKILL)
            host.finish()
        finally:
            publisher.stop()
        self.assertEqual(host.end_reports, [], host.describe())
        boxes = top_level_boxes(path)
        types = [t for t, _, _ in boxes]
        self.assertEqual(types[:2], ["ftyp", "moov"], path)
        self.assertGreaterEqual(types.count("mdat"), 3, types)
        # Up to the end of its last complete fragment (a kill in the middle of a write to the
        # disk may leave part of the next one behind it).
        last_mdat = max(i for i, t in enumerate(types) if t == "mdat")
        complete = boxes[last_mdat][1] + boxes[last_mdat][2]
        whole = out_path("killed-complete.mp4")
        with open(path, "rb") as src, open(whole, "wb") as dst:
            dst.write(src.read(complete))
        self.assertEqual(dltest.probe_streams(path), [("audio", "aac"), ("video", "h264")])
        self.assertEqual(dltest.decode_errors(whole), "")
        video = packets(whole)["video"]
        self.assertGreaterEqual(video[-1][1], 2000, "less than 2 s of video")


class ResumedDownloads(Mp4Checks, unittest.TestCase):
    def test_a_resumed_download_equals_an_unbroken_one(self):
        size = os.path.getsize(os.path.join(MEDIA, "indexed.flv"))
        for sample in ("indexed.flv", "av.flv"):  # nginx seeks in the first, plays the other again
            reference = out_path("unbroken-" + sample)
            run = download(SERVER.vod_url(sample), reference, FORMAT_FLV)
            self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
            # Two breaks, the second one also before the resumed stream came back to where
            # the file was cut (a fifth of the file into the next connection, which plays
            # from a keyframe or two before the point, or from the start).
            plans = [("thirds", [Fault(cut_after_bytes=size // 3), Fault(cut_after_bytes=size * 2 // 3, reset=True)]),
                     ("again before the point", [Fault(cut_after_bytes=size * 6 // 10), Fault(cut_after_bytes=size // 5)])]
            for (name, plan), fmt in [(p, f) for p in plans for f in (FORMAT_MP4, FORMAT_FASTSTART)]:
                with self.subTest(sample=sample, format=fmt, plan=name):
                    with FaultProxy(SERVER.port, plan) as proxy:
                        path = out_path("resumed-%s-%d-%s.mp4" % (sample, fmt, name.split()[0]))
                        run = download(proxy.url("vod/" + sample), path, fmt, env={"ZARN_RECONNECT_MAX_DELAY": "1"},
                                       timeout=60)
                        self.assertEqual(proxy.connections, 3, run.describe())
                    self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                    self.assertLayout(path, fmt, in_place=True)  # the room stays across the breaks
                    self.assertSameAsFlv(path, reference, "%s resumed in format %d" % (sample, fmt))

    def test_a_live_stream_cut_goes_on_in_the_same_file(self):
        url = SERVER.live_url("cutme")
        publisher = rtmpserver.LivePublisher(url, duration=12, log_path=os.path.join(WORK, "publish-cutme.log")).start()
        self.addCleanup(publisher.stop)
        self.assertTrue(rtmpserver.wait_for_live(url, timeout=20), "the live stream did not come up")
        with FaultProxy(SERVER.port, [Fault(cut_after_seconds=3)]) as proxy:
            path = out_path("live-cut.mp4")
            host = dltest.start_host(WINE, DL_HOST, ZARN, proxy.url("live/cutme"), dltest.winpath(path),
                                     fmt=FORMAT_MP4, timeout=60, env={"ZARN_RECONNECT_MAX_DELAY": "1"})
            self.assertEqual(publisher.wait(timeout=40), 0, "publisher failed")
            run = host.finish()
            self.assertEqual(proxy.connections, 2, run.describe())
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        self.assertLayout(path, FORMAT_MP4)
        self.assertEqual(dltest.decode_errors(path), "")
        # One file: media from before the cut and after it, the timestamps going on over the gap.
        dts = [p[1] for p in packets(path)["video"]]
        self.assertEqual([(a, b) for a, b in zip(dts, dts[1:]) if b < a], [], "video goes back")
        gaps = [b - a for a, b in zip(dts, dts[1:]) if b - a > 500]
        self.assertEqual(len(gaps), 1, "gaps %r" % gaps)
        self.assertGreater(dts[-1], 7000, "media after the cut")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
