"""zarn.exe against our scripted RTMP server: the protocol corners real servers here never send,
checked tag by tag against what the server sent.

usage: test_scripted_server.py WINE_RUN DL_HOST_EXE ZARN_EXE WORK_DIR [unittest args]
"""

import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dltest  # noqa: E402
from scripted_server import (CSID_COMMAND, CSID_DATA, STREAM_ID, T_ACK, T_AUDIO, T_COMMAND,  # noqa: E402
                             T_DATA, T_PEER_BW, T_USER_CONTROL, T_VIDEO, T_WINDOW_ACK,
                             UC_PING_REQUEST, UC_STREAM_BEGIN, UC_STREAM_DRY, UC_STREAM_IS_RECORDED,
                             Auth, ChunkWriter, Date, EcmaArray, LongString, ScriptedRtmpServer, Undefined,
                             amf0, audio_payload, video_payload)

WINE = DL_HOST = ZARN = WORK = None
METADATA = {"width": 320.0, "height": 240.0, "framerate": 25.0, "videocodecid": 7.0,
            "audiocodecid": 10.0}  # no duration, no filesize: the downloader fills them in


def setUpModule():
    if not os.path.isfile(ZARN):
        raise RuntimeError("zarn.exe not built: %s" % ZARN)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    dltest.keep_wineserver(WINE)


def av_run(ctx, start, frames, step=40, video_size=300, **media_options):
    """Interleaved video and audio, one pair every `step` ms from `start`."""
    for i in range(frames):
        ts = start + i * step
        ctx.media(T_VIDEO, ts, video_payload(i, video_size, keyframe=i % 25 == 0), **media_options)
        ctx.media(T_AUDIO, ts, audio_payload(i), **media_options)


def headers(ctx, ts=0):
    ctx.metadata(METADATA, timestamp=ts)
    ctx.media(T_VIDEO, ts, video_payload(0, 40, sequence_header=True))
    ctx.media(T_AUDIO, ts, audio_payload(0, 4, sequence_header=True))


# ---- scripts: each one a corner of the protocol


def script_aggregate(ctx):
    headers(ctx)
    av_run(ctx, 0, 10)
    # Sub-message times are renormalised: the first lands on the aggregate's own 400 ms.
    ctx.aggregate(400, [(T_VIDEO, 90000 + i * 40, video_payload(100 + i, 300 if i else 700))
                        for i in range(5)] + [(T_AUDIO, 90000 + 200, audio_payload(100))])
    ctx.aggregate(600, [(T_AUDIO, 5, audio_payload(200)), (T_VIDEO, 45, video_payload(200))])
    av_run(ctx, 700, 5)


def script_large_csids(ctx):
    headers(ctx)
    for i in range(20):
        ts = i * 40
        # 2-byte form (64..319), 3-byte form (up to 65599), and the 3-byte form of a small id.
        ctx.media(T_VIDEO, ts, video_payload(i, 400), csid=100 + (i % 3) * 1000)
        ctx.media(T_AUDIO, ts, audio_payload(i), csid=65599 if i % 2 else 200, form=3 if i % 2 == 0 else None)


def script_extended_timestamps(ctx):
    # Crosses 0xFFFFFF: first without the extended field, then with it, on every continuation
    # chunk of messages longer than the 128-byte chunk size.
    start = 0xFFFFFF - 400
    headers(ctx, start)
    av_run(ctx, start, 25, video_size=600)


def script_header_formats(ctx):
    headers(ctx)
    ctx.media(T_VIDEO, 0, video_payload(1, 300), fmt=0)
    ctx.media(T_VIDEO, 40, video_payload(2, 350), fmt=1, delta=40)    # new length
    ctx.media(T_VIDEO, 80, video_payload(3, 350), fmt=2, delta=40)    # same length
    ctx.media(T_VIDEO, 120, video_payload(4, 350), fmt=3)             # same delta
    ctx.media(T_VIDEO, 160, video_payload(5, 350), fmt=3)
    ctx.media(T_AUDIO, 0, audio_payload(1), fmt=0)
    ctx.media(T_AUDIO, 23, audio_payload(2), fmt=2, delta=23)
    ctx.media(T_AUDIO, 46, audio_payload(3), fmt=3)
    ctx.media(T_AUDIO, 96, audio_payload(4), fmt=1, delta=50)


def script_huge_chunk_size(ctx):
    headers(ctx)
    av_run(ctx, 0, 5)
    ctx.chunk_size(0x7FFFFFFF)
    ctx.media(T_VIDEO, 200, video_payload(50, 300000, keyframe=True))
    av_run(ctx, 240, 5, video_size=5000)
    ctx.chunk_size(1 << 24)
    ctx.media(T_VIDEO, 440, video_payload(51, 100000))


def script_abort(ctx):
    headers(ctx)
    av_run(ctx, 0, 5)
    ctx.aborted(T_VIDEO, 200, video_payload(999, 1000), csid=9)  # never completed: not written
    ctx.media(T_VIDEO, 200, video_payload(60, 500), csid=9)
    av_run(ctx, 240, 5)


def script_ping(ctx):
    headers(ctx)
    av_run(ctx, 0, 5)
    ctx.user_control(UC_STREAM_IS_RECORDED, 1)
    ctx.ping(0x12345678)
    ctx.wait_ping_response(0x12345678)
    ctx.user_control(UC_STREAM_DRY, 1)
    ctx.user_control(31, 1)  # a server-specific event (buffer empty): ignored, not fatal
    av_run(ctx, 200, 5)


def script_wrap_32bit(ctx):
    # RTMP time is 32 bits: past 0xFFFFFFFF it starts again near 0 and the file must go on.
    start = 0xFFFFFFFF - 300
    headers(ctx, start)
    av_run(ctx, start, 20)


def script_all_amf0_types(ctx):
    props = dict(METADATA)
    props.update({
        "flag": True, "title": "Title \u00e9\u20ac", "long": LongString("x" * 70000),
        "nested": {"a": 1.5, "b": {"c": "d"}}, "nothing": None, "undef": Undefined(),
        "ecma": EcmaArray({"k": 2.0}), "list": [1.0, "two", False, None],
        "created": Date(1577836800000.0),
    })
    ctx.metadata(props)
    ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
    ctx.media(T_AUDIO, 0, audio_payload(0, 4, sequence_header=True))
    av_run(ctx, 0, 5)


WINDOW = 4096


def script_ack_window(ctx):
    # Like a server with flow control: it sends no more than two windows beyond the client's
    # last acknowledgement, so a client that does not acknowledge every window stalls here.
    ctx.window_ack_size(WINDOW)
    headers(ctx)
    for i in range(40):
        ctx.media(T_VIDEO, i * 40, video_payload(i, 1000))
        ctx.media(T_AUDIO, i * 40, audio_payload(i))
        if ctx.unacknowledged() >= 2 * WINDOW and not ctx.wait_for_acknowledgement(2 * WINDOW):
            ctx.server.errors.append("no acknowledgement after %d bytes" % ctx.unacknowledged())
            return


BIG_WINDOW = 2500000
FILLER = 2 * 1024 * 1024
PAST_4GB = (1 << 32) + 64 * 1024 * 1024
# How long the server waits for an acknowledgement that is due: long, since a client that
# never sends one fails the test anyway and a loaded machine must not.
ACK_PATIENCE = 120.0


def script_past_4gb(ctx):
    # More than 4 GB through one connection, paced by acknowledgements: the client's byte
    # counter wraps and it must go on acknowledging every window after the wrap.
    # An audio frame follows every filler: only media keeps the client's stall time from
    # running out, and a busy machine may take minutes over the 4 GB.
    ctx.window_ack_size(BIG_WINDOW)
    ctx.chunk_size(0x7FFFFFFF)
    headers(ctx)
    av_run(ctx, 0, 5)
    timestamp = 200
    while ctx.writer.bytes_sent < PAST_4GB:
        ctx.filler(FILLER)
        ctx.media(T_AUDIO, timestamp, audio_payload(timestamp // 20))
        timestamp += 20
        if (ctx.unacknowledged() >= 2 * BIG_WINDOW
                and not ctx.wait_for_acknowledgement(2 * BIG_WINDOW, timeout=ACK_PATIENCE)):
            ctx.server.errors.append("no acknowledgement after %d bytes" % ctx.writer.bytes_sent)
            return
    av_run(ctx, timestamp, 5)


def script_metadata_only(ctx):
    ctx.metadata(METADATA)


def script_amf3(ctx):
    ctx.metadata(METADATA, amf3=True)
    ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
    av_run(ctx, 0, 10)


CASES = [
    # name, script, AMF3-prefixed commands
    ("aggregate", script_aggregate, False),
    ("large_csids", script_large_csids, False),
    ("extended_timestamps", script_extended_timestamps, False),
    ("header_formats", script_header_formats, False),
    ("huge_chunk_size", script_huge_chunk_size, False),
    ("abort", script_abort, False),
    ("ping", script_ping, False),
    ("amf3_commands", script_amf3, True),
    ("wrap_32bit", script_wrap_32bit, False),
    ("all_amf0_types", script_all_amf0_types, False),
    ("ack_window", script_ack_window, False),
]


def script_short(ctx):
    headers(ctx)
    av_run(ctx, 0, 10)


def script_recorded(ctx):
    ctx.user_control(UC_STREAM_IS_RECORDED, ctx.server.stream_id)
    script_short(ctx)


def serve_and_download(script, name, amf3=False, path_in_url="app/stream", server_options=None,
                       **host_options):
    server = ScriptedRtmpServer(script, amf3_commands=amf3, **(server_options or {})).start()
    out = os.path.join(WORK, name + ".flv")
    host_options.setdefault("timeout", 40)
    if os.path.exists(out):
        os.remove(out)
    run = dltest.run_host(WINE, DL_HOST, ZARN, server.url(path_in_url), dltest.winpath(out),
                          **host_options)
    server.join()
    return server, run, out


class FileChecks:
    def assertFileHoldsWhatWasSent(self, server, out):
        flv, got = self.assertMediaHoldsWhatWasSent(server, out)
        scripts = [t.script_name for t in flv.scripts()]
        self.assertEqual(scripts, ["onMetaData"], "script tags")
        self.assertEqual(flv.tags[0].script_name, "onMetaData", "metadata first")
        props = flv.tags[0].script_values()[1]
        for key, value in server.metadata.items():
            self.assertEqual(props.get(key), value, "metadata %s" % key)
        last = max(ts for _, ts, _ in got) / 1000.0
        self.assertAlmostEqual(props.get("duration", -1), last, delta=0.5, msg="duration filled in")
        self.assertEqual(props.get("filesize"), float(os.path.getsize(out)), "filesize filled in")
        return got

    def assertMediaHoldsWhatWasSent(self, server, out):
        flv = dltest.parse_flv(out)
        self.assertEqual(flv.errors, [])
        self.assertEqual((flv.has_audio, flv.has_video), (True, True))
        got = [(t.type, t.timestamp, t.data) for t in flv.tags if t.type in (8, 9)]
        base = min(ts for _, ts, _ in server.expected_tags)
        want = [(k, ts - base, d) for k, ts, d in server.expected_tags]
        # Audio and video may interleave differently within a millisecond; each type on its
        # own must match what was sent: time, size and bytes.
        for kind in (T_AUDIO, T_VIDEO):
            g = [(ts, len(d)) for k, ts, d in got if k == kind]
            w = [(ts, len(d)) for k, ts, d in want if k == kind]
            self.assertEqual(g, w, "type %d (timestamp, size)" % kind)
            self.assertTrue([d for k, _, d in got if k == kind] == [d for k, _, d in want if k == kind],
                            "type %d payloads differ" % kind)
        return flv, got


class ScriptedStreams(FileChecks, unittest.TestCase):
    def test_file_holds_exactly_what_was_sent(self):
        for name, script, amf3 in CASES:
            with self.subTest(case=name):
                server, run, out = serve_and_download(script, name, amf3)
                self.assertEqual(server.errors, [], "server side\n" + run.describe())
                ends = [l["type"] for l in run.end_reports]
                self.assertEqual(ends, [dltest.REQ_COMPLETED], run.describe())
                got = self.assertFileHoldsWhatWasSent(server, out)
                # A buffer length the server can pace by: never the "infinite" 0xFFFFFFFF, and
                # not shorter than the stream.
                self.assertTrue(server.buffer_lengths, "no SetBufferLength sent")
                for value in server.buffer_lengths:
                    self.assertNotEqual(value, 0xFFFFFFFF)
                    self.assertGreaterEqual(value, max(ts for _, ts, _ in got))
                if name == "ping":
                    self.assertEqual(server.ping_responses, [0x12345678], "PingResponse")
                if name == "ack_window":
                    acks = server.acks
                    self.assertGreaterEqual(len(acks), 5, "acknowledgements %r" % acks)
                    self.assertEqual(acks, sorted(set(acks)), "sequence numbers must grow")
                    self.assertLessEqual(acks[-1], server.bytes_sent, "acknowledged more than sent")


class RecordedEnd(FileChecks, unittest.TestCase):
    def test_play_stop_completes_a_recorded_stream(self):
        server, run, out = serve_and_download(script_recorded, "play_stop",
                                              server_options=dict(end="play_stop"))
        self.assertEqual(server.errors, [], run.describe())
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        self.assertFileHoldsWhatWasSent(server, out)


class EarlyCommands(FileChecks, unittest.TestCase):
    """play goes with createStream; servers that do not take it so get one command per answer,
    and the download is the same."""

    def test_servers_that_refuse_early_commands_still_play(self):
        cases = [
            # name, server options, the commands the server gets (name, message stream id)
            ("in order", {}, [("connect", 0), ("createStream", 0), ("play", 1)]),
            # Answers createStream only once play is there: a client that waits for the answer
            # never gets one.
            ("play before the answer", dict(early="hold"), [("connect", 0), ("createStream", 0), ("play", 1)]),
            ("another stream id", dict(stream_id=7),
             [("connect", 0), ("createStream", 0), ("play", 1), ("play", 7)]),
            ("createStream refused", dict(early="refuse"),
             [("connect", 0), ("createStream", 0), ("play", 1), ("createStream", 0), ("play", 1)]),
        ]
        for name, options, commands in cases:
            with self.subTest(case=name):
                server, run, out = serve_and_download(script_recorded, "early_" + name.replace(" ", "_"),
                                                      server_options=options)
                self.assertEqual(server.errors, [], run.describe())
                self.assertEqual(server.commands, commands)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                self.assertFileHoldsWhatWasSent(server, out)


def mount_small_disk(path, kib):
    """A file system of kib KiB at path (tmpfs); False where this user may not mount one. A
    mount that an interrupted run left there goes first."""
    if os.path.ismount(path):
        unmount(path)
    os.makedirs(path, exist_ok=True)
    command = ["mount", "-t", "tmpfs", "-o", "size=%dk" % kib, "tmpfs", path]
    if os.geteuid() != 0:
        command = ["sudo", "-n"] + command
    return subprocess.run(command, capture_output=True, timeout=30).returncode == 0


def unmount(path):
    # Lazy: a busy machine's umount must not hold the test, nor leave the mount behind.
    command = ["umount", "-l", path] if os.geteuid() == 0 else ["sudo", "-n", "umount", "-l", path]
    subprocess.run(command, capture_output=True, timeout=30)


def script_600_kb(ctx):
    headers(ctx)
    av_run(ctx, 0, 150, video_size=4000)


class DiskFull(FileChecks, unittest.TestCase):
    def setUp(self):
        self.disk = os.path.join(WORK, "small-disk")
        if not mount_small_disk(self.disk, 256):
            self.skipTest("cannot mount a small file system here (needs root or sudo)")
        self.addCleanup(unmount, self.disk)

    def download(self, name):
        out = os.path.join(self.disk, name)
        server = ScriptedRtmpServer(script_600_kb).start()
        run = dltest.run_host(WINE, DL_HOST, ZARN, server.url("app/stream"), dltest.winpath(out), timeout=40)
        server.join()
        ends = run.end_reports
        self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
        args = dltest.request_args(ends[0]["text"])
        self.assertEqual((int(args["error1"]), int(args["error2"])), (1010, 112), run.describe())  # disk full
        return out

    def test_a_full_disk_leaves_a_whole_file_and_no_empty_one(self):
        out = self.download("first.flv")
        # Cut back to its last whole tag, with what it holds in its metadata.
        flv = dltest.parse_flv(out)
        self.assertEqual(flv.errors, [])
        media = [t for t in flv.tags if t.type in (8, 9)]
        self.assertGreater(len(media), 10)
        props = flv.tags[0].script_values()[1]
        self.assertEqual(props.get("filesize"), float(os.path.getsize(out)))
        last = max(t.timestamp for t in media)
        self.assertAlmostEqual(props.get("duration"), (last + 40) / 1000.0, delta=0.001)
        # What is left of the disk taken, a second download can write nothing: no file.
        with open(os.path.join(self.disk, "filler"), "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(bytes(4096))
            except OSError:
                pass
        second = self.download("second.flv")
        self.assertFalse(os.path.exists(second), "a download without media leaves no file")


class LongConnection(FileChecks, unittest.TestCase):
    def test_acknowledgements_past_4_gb(self):
        server, run, out = serve_and_download(script_past_4gb, "past_4gb", timeout=900)
        self.assertEqual(server.errors, [], "server side\n" + run.describe())
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        self.assertFileHoldsWhatWasSent(server, out)
        acks = server.acks_unwrapped
        self.assertGreater(acks[-1], 1 << 32, "the counter never passed 4 GB: %r" % acks[-3:])
        # The server may overshoot its two-window limit by one filler message before it waits.
        steps = [b - a for a, b in zip(acks, acks[1:])]
        self.assertTrue(all(0 < step <= 2 * BIG_WINDOW + FILLER + 1024 for step in steps),
                        "acknowledgement steps %r" % sorted(set(steps))[-3:])
        self.assertLessEqual(acks[-1], server.bytes_sent)


# ---- a reconnect to a server that sends the stream again, or another one

def recorded_headers(ctx, video_config_size=40):
    ctx.user_control(UC_STREAM_IS_RECORDED, STREAM_ID)
    ctx.metadata(METADATA)
    ctx.media(T_VIDEO, 0, video_payload(0, video_config_size, sequence_header=True))
    ctx.media(T_AUDIO, 0, audio_payload(0, 4, sequence_header=True))


def resumed_script(later):
    """Connection 0: a recording of 60 frame pairs (keyframes at 0, 1 and 2 s), then the
    connection drops; later connections: later(ctx)."""
    def script(ctx):
        if ctx.connection == 0:
            recorded_headers(ctx)
            av_run(ctx, 0, 60)
        else:
            later(ctx)
    return script


def other_configuration(ctx):
    recorded_headers(ctx, video_config_size=41)
    av_run(ctx, 0, 60, video_size=301)


def hundred_seconds_later(ctx):
    recorded_headers(ctx)
    av_run(ctx, 100000, 60)


def shorter(ctx):
    recorded_headers(ctx)
    av_run(ctx, 0, 40)


def unannounced_replay(ctx):
    # No StreamIsRecorded: the download takes the stream for a live one until it comes again
    # from its first frame.
    headers(ctx)
    av_run(ctx, 0, 30 if ctx.connection == 0 else 60)


class EarlyEnds(FileChecks, unittest.TestCase):
    """A recording whose server ends the play (Play.Complete, StreamEOF) clearly before the
    duration its metadata announced: resumed as after a break, and a failure of its own when
    nothing further comes."""
    ENV = {"ZARN_RECONNECT_MAX_DELAY": "1"}

    @staticmethod
    def recording(duration, pairs_of_connection):
        def script(ctx):
            ctx.user_control(UC_STREAM_IS_RECORDED, STREAM_ID)
            ctx.metadata(dict(METADATA, **({"duration": duration} if duration is not None else {})))
            ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
            ctx.media(T_AUDIO, 0, audio_payload(0, 4, sequence_header=True))
            # A seek (after the break) starts at the keyframe at or before the play start.
            start = max(0, int(ctx.play_start or 0))
            first = start // 1000 * 25
            for i in range(first, pairs_of_connection[ctx.connection]):
                ctx.media(T_VIDEO, i * 40, video_payload(i, 300, keyframe=i % 25 == 0))
                ctx.media(T_AUDIO, i * 40, audio_payload(i))
        return script

    def test_a_recording_ended_short_of_its_duration_is_resumed_or_fails(self):
        # name, announced duration, frame pairs each connection sends (40 ms each), the end
        cases = [
            ("nothing further", 20.0, [250, 250], (1025, 10)),
            ("the rest on the resume", 20.0, [250, 500], "completed"),
            ("within the margin", 10.5, [250], "completed"),
            ("no duration", None, [250], "completed"),
        ]
        for name, duration, pairs, expected in cases:
            with self.subTest(case=name):
                server, run, out = serve_and_download(
                    self.recording(duration, pairs), "early_" + name.replace(" ", "_"),
                    server_options=dict(connections=len(pairs)), env=self.ENV, timeout=60)
                self.assertEqual(len(server.play_commands), len(pairs), run.describe())
                ends = run.end_reports
                if expected == "completed":
                    self.assertEqual([l["type"] for l in ends], [dltest.REQ_COMPLETED], run.describe())
                else:
                    self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                    args = dltest.request_args(ends[0]["text"])
                    self.assertEqual((int(args["error1"]), int(args["error2"])), expected, run.describe())
                    self.assertIn(expected[0], dltest.documented_failure_codes())
                # Whole and finished: every frame once, the duration the file holds.
                flv = dltest.parse_flv(out)
                self.assertEqual(flv.errors, [])
                got = [(t.type, t.timestamp, t.data) for t in flv.tags if t.type in (8, 9)]
                self.assertEqual(len(got), len(set(got)), "a frame twice")
                self.assertEqual(max(ts for _, ts, _ in got), pairs[-1] * 40 - 40)
                props = flv.tags[0].script_values()[1]
                self.assertAlmostEqual(props.get("duration", -1), pairs[-1] * 0.04, delta=0.1)


class LiveEnds(FileChecks, unittest.TestCase):
    """A live stream whose server goes quiet without a word (node-media-server after its
    publisher left): the stall, then a reconnect that finds the stream gone, is its end."""

    def test_a_stall_then_a_stream_gone_completes(self):
        def script(ctx):
            if ctx.connection == 0:
                headers(ctx)
                av_run(ctx, 0, 50)
                if gone == "not found":
                    ctx.server.play_reply = "notfound"  # for the reconnect
        for gone in ("not found", "a play without media"):
            with self.subTest(case=gone):
                server, run, out = serve_and_download(
                    script, "live_end_" + gone.replace(" ", "_"),
                    server_options=dict(connections=2, end="hold"),
                    env={"ZARN_STALL_TIMEOUT": "2", "ZARN_RECONNECT_MAX_DELAY": "1"}, timeout=60)
                self.assertEqual(len(server.play_commands), 2, run.describe())
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                # The file ends at its last media, every frame once.
                server.expected_tags = server.expected_tags[:3 + 100]
                self.assertMediaHoldsWhatWasSent(server, out)


class ResumedStreams(FileChecks, unittest.TestCase):
    ENV = {"ZARN_RECONNECT_MAX_DELAY": "1"}

    def test_another_stream_after_a_reconnect_fails_the_download(self):
        # name, what the server sends after the break, connections, the failure
        cases = [
            ("other codec configuration", other_configuration, 2, (1020, 1)),
            # The seek lands after the resume point, and so does the play from the start.
            ("timestamps 100 s later", hundred_seconds_later, 3, (1020, 3)),
            # The seek and the play from the start both end before the resume point.
            ("shorter recording", shorter, 3, (1020, 3)),
        ]
        for name, later, connections, expected in cases:
            with self.subTest(case=name):
                ends = ["close"] + ["complete"] * (connections - 1)
                server, run, out = serve_and_download(
                    resumed_script(later), "resumed_" + name.replace(" ", "_"),
                    server_options=dict(connections=connections, end=ends), env=self.ENV, timeout=60)
                self.assertEqual(len(server.play_commands), connections, run.describe())
                self.assertEqual(server.play_commands[1][4], 999.0, "resumed just before the keyframe before")
                ends = run.end_reports
                self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                args = dltest.request_args(ends[0]["text"])
                self.assertEqual((int(args["error1"]), int(args["error2"])), expected, run.describe())
                # The file holds all the first connection brought (two configurations and 60
                # frame pairs): it is cut back only once the same stream comes back.
                flv = dltest.parse_flv(out)
                self.assertEqual(flv.errors, [])
                got = [(t.type, t.timestamp, t.data) for t in flv.tags if t.type in (8, 9)]
                self.assertEqual(sorted(got), sorted(server.expected_tags[:2 + 120]))

    def test_a_recording_played_again_from_its_start_is_not_appended(self):
        server, run, out = serve_and_download(
            unannounced_replay, "unannounced_replay",
            server_options=dict(connections=2, end=["close", "complete"]), env=self.ENV, timeout=60)
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
        # What the second play sent, once: the file is that recording and nothing more.
        second = server.expected_tags[2 + 60:]
        server.expected_tags = second
        self.assertFileHoldsWhatWasSent(server, out)

    def test_an_output_named_after_a_device_is_renamed(self):
        for device in ("NUL", "aux", "COM1"):
            with self.subTest(device=device):
                renamed = os.path.join(WORK, device + "_.flv")
                if os.path.exists(renamed):
                    os.remove(renamed)
                server, run, out = serve_and_download(script_short, device)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                params = [l["text"] for l in run.of_type(dltest.REQ_PARAM)]
                self.assertTrue(any(p.startswith("/param 1 ") and device + '_.flv"' in p for p in params), params)
                self.assertFileHoldsWhatWasSent(server, renamed)


class ScriptedFailures(FileChecks, unittest.TestCase):
    # name, server options, script, environment for zarn.exe, (error1, error2) as the guide's
    # failure table gives them (None: not checked), whether the file keeps what came
    CASES = [
        ("connect_rejected", dict(connect_reply="reject"), None, None, (1005, 1), False),
        ("stream_not_found", dict(play_reply="notfound"), None, None, (1006, 1), False),
        ("closed_mid_stream", dict(end="close"), script_short, None, (1007, None), True),
        ("stalled", dict(end="hold"), script_short, {"ZARN_STALL_TIMEOUT": "2"}, (1008, 2), True),
        ("close_command", dict(end="close_command"), script_short, None, (1007, 0), True),
        # Accepts the connection and never answers: the handshake wait must end on its own.
        ("silent_server", dict(silent=True), None, {"ZARN_STEP_TIMEOUT": "2"}, (1004, 1), False),
        # A stream that ends without media is no download, and leaves no file.
        ("no_media", {}, script_metadata_only, None, (1021, 0), False),
    ]

    def test_failures_end_the_download_with_own_codes(self):
        documented = dltest.documented_failure_codes()
        for name, server_options, script, env, (error1, error2), keeps_media in self.CASES:
            with self.subTest(case=name):
                # One attempt: what a broken attempt reports (test_reconnect.py retries them).
                env = dict(env or {}, ZARN_RECONNECT_ATTEMPTS="0")
                server, run, out = serve_and_download(script, name, server_options=server_options,
                                                      env=env, timeout=45)
                self.assertIsNone(run.event("timeout"), run.describe())
                ends = run.end_reports
                self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                args = dltest.request_args(ends[0]["text"])
                got1, got2 = int(args.get("error1") or 0), int(args.get("error2") or 0)
                self.assertNotIn(got1, dltest.LIBRARY_ERROR_CODES)
                self.assertIn(got1, documented, "error1 not in the guide's table")
                self.assertEqual(got1, error1, run.describe())
                if error2 is not None:
                    self.assertEqual(got2, error2, run.describe())
                if keeps_media:
                    self.assertFileHoldsWhatWasSent(server, out)
                else:
                    self.assertFalse(os.path.exists(out), "a download without media leaves no file")

    def test_stop_while_waiting_for_the_server(self):
        # A "/stop" ends a receive that waits for data: one for the handshake's answer from a
        # server that never answers, and one after media from a server that went quiet. What
        # came before the stop is in the file as it was sent (the stop may come before any media
        # on a slow machine: then there is no file).
        cases = [("stop_waiting", dict(silent=True), None, dict(stop_after=1.5)),
                 ("stop_after_media", dict(end="hold"), script_short, dict(stop_on_progress=3))]
        for name, server_options, script, stop in cases:
            with self.subTest(case=name):
                server, run, out = serve_and_download(script, name, server_options=server_options,
                                                      silent_after_stop=True, timeout=30, **stop)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_STOPPED], run.describe())
                sent = [e for e in run.events("sent") if e["type"] == 3]
                self.assertTrue(sent and run.event("exit"), run.describe())
                if script is not None and os.path.exists(out):
                    self.assertMediaIsWhatWasSentFirst(server, out)

    def assertMediaIsWhatWasSentFirst(self, server, out):
        flv = dltest.parse_flv(out)
        self.assertEqual(flv.errors, [])
        base = min(ts for _, ts, _ in server.expected_tags)
        for kind in (T_AUDIO, T_VIDEO):
            got = [(t.timestamp, t.data) for t in flv.tags if t.type == kind]
            want = [(ts - base, d) for k, ts, d in server.expected_tags if k == kind]
            self.assertTrue(got == want[:len(got)], "type %d: the file's tags are not the first ones sent" % kind)


# ---- hostile servers: each sends a little media, then asks for unbounded memory or time


def before_attack(ctx):
    headers(ctx)
    av_run(ctx, 0, 10)


def script_many_chunk_streams(ctx):
    # 65,000 chunk streams, each announcing a 16 MB video message after Set Chunk Size 1, one
    # byte of each sent.
    before_attack(ctx)
    ctx.chunk_size(1)
    announce = b"\x00\x00\x00\xff\xff\xff" + bytes([T_VIDEO]) + struct.pack("<I", STREAM_ID) + b"\x17"
    ctx.raw(b"".join(ChunkWriter.basic_header(0, csid) + announce for csid in range(64, 65064)))


def deep_array_bomb(prefix, size):
    """Strict arrays nested 33 deep after prefix, each announcing as many elements as there are
    bytes left after it (what a reader that sizes arrays from their count pays for dearly)."""
    body = bytearray(prefix)
    for _ in range(33):
        body += b"\x0a" + struct.pack(">I", size - len(body) - 5)
    return bytes(body + b"\x05" * (size - len(body)))


def wide_array(prefix, count):
    return prefix + b"\x0a" + struct.pack(">I", count) + b"\x05" * count


def script_metadata_deep_bomb(ctx):
    # First, as metadata must be to be read at all; the media after it still counts.
    ctx.writer.send(CSID_DATA, T_DATA, STREAM_ID, deep_array_bomb(amf0("onMetaData"), 1 << 20))
    ctx.media(T_VIDEO, 0, video_payload(0, 40, sequence_header=True))
    av_run(ctx, 0, 10)


def script_metadata_wide_bomb(ctx):
    before_attack(ctx)
    ctx.writer.send(CSID_DATA, T_DATA, STREAM_ID, wide_array(amf0("onMetaData"), 1000000))


def script_command_deep_bomb(ctx):
    before_attack(ctx)
    ctx.writer.send(CSID_COMMAND, T_COMMAND, 0, deep_array_bomb(amf0("onFCSubscribe", 0.0, None), 256 * 1024))
    av_run(ctx, 400, 5)


def script_command_wide_bomb(ctx):
    before_attack(ctx)
    ctx.writer.send(CSID_COMMAND, T_COMMAND, 0, wide_array(amf0("onFCSubscribe", 0.0, None), 300000))


def script_control_flood(ctx):
    # 200,000 control messages, half of them asking for an answer, then more media.
    before_attack(ctx)
    w = ctx.writer
    flood = []
    for i in range(50000):
        flood.append(w.encode(2, T_USER_CONTROL, 0, struct.pack(">HI", UC_PING_REQUEST, i)))
        flood.append(w.encode(2, T_PEER_BW, 0, struct.pack(">IB", 2500000 + (i & 1), 2)))
        flood.append(w.encode(2, T_WINDOW_ACK, 0, struct.pack(">I", 2500000)))
        flood.append(w.encode(2, T_ACK, 0, struct.pack(">I", i)))
    ctx.raw(b"".join(flood))
    av_run(ctx, 400, 5)


KEEPALIVE_SECONDS = 20


def script_keepalives_without_media(ctx):
    before_attack(ctx)
    deadline = time.monotonic() + KEEPALIVE_SECONDS
    while time.monotonic() < deadline and not ctx.server.client_gone:
        ctx.raw(ctx.writer.encode(2, T_USER_CONTROL, 0, struct.pack(">HI", UC_STREAM_BEGIN, STREAM_ID)) +
                ctx.writer.encode(CSID_DATA, T_COMMAND, STREAM_ID,
                                  amf0("onStatus", 0.0, None, {"level": "status", "code": "NetStream.Play.Start"})))
        time.sleep(0.3)


PEAK_LIMIT = 200 * 1024 * 1024


class HostileServers(FileChecks, unittest.TestCase):
    # name, script, environment for zarn.exe, the one end report: (error1, error2) or None for
    # completed, seconds from start within which it must come (None: not checked). Every case
    # keeps the media sent; all but the first-metadata bomb keep the metadata too.
    CASES = [
        ("many_chunk_streams", script_many_chunk_streams, None, (1015, 2), None),
        ("metadata_deep_bomb", script_metadata_deep_bomb, None, None, None),
        ("metadata_wide_bomb", script_metadata_wide_bomb, None, (1015, 3), None),
        ("command_deep_bomb", script_command_deep_bomb, None, None, None),
        ("command_wide_bomb", script_command_wide_bomb, None, (1015, 3), None),
        ("control_flood", script_control_flood, None, None, None),
        # The stall time runs from the last media, not from the last keep-alive.
        ("keepalives_without_media", script_keepalives_without_media, {"ZARN_STALL_TIMEOUT": "2"}, (1008, 2),
         KEEPALIVE_SECONDS / 2),
    ]

    def test_memory_and_time_stay_bounded_and_media_stays(self):
        documented = dltest.documented_failure_codes()
        for name, script, env, failure, within in self.CASES:
            with self.subTest(case=name):
                out = os.path.join(WORK, name + ".flv")
                watch = dltest.PeakMemory(dltest.winpath(out))
                # A case that fails gets no end of stream from the server; one that completes does.
                end = "complete" if failure is None else "hold"
                # One attempt: a stall would be retried, and what counts here is the first one.
                env = dict(env or {}, ZARN_RECONNECT_ATTEMPTS="0")
                server, run, out = serve_and_download(script, name, server_options=dict(end=end), env=env,
                                                      timeout=45)
                peak = watch.stop()
                self.assertTrue(watch.found, "zarn.exe's memory was never read\n" + run.describe())
                self.assertLess(peak, PEAK_LIMIT, "peak resident memory %d MB" % (peak >> 20))
                self.assertEqual(run.exit_code, 0, run.describe())
                ends = run.end_reports
                if failure is None:
                    self.assertEqual([l["type"] for l in ends], [dltest.REQ_COMPLETED], run.describe())
                else:
                    self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                    args = dltest.request_args(ends[0]["text"])
                    codes = (int(args.get("error1") or 0), int(args.get("error2") or 0))
                    self.assertIn(codes[0], documented, "error1 not in the README's table")
                    self.assertEqual(codes, failure, run.describe())
                if within is not None:
                    self.assertLess(ends[0]["time"], within, run.describe())
                if server.metadata is None:
                    self.assertMediaHoldsWhatWasSent(server, out)
                else:
                    self.assertFileHoldsWhatWasSent(server, out)
                print("%s: peak %.1f MB" % (name, peak / 1048576.0), file=sys.stderr)


# The Flash Player handshake key (its first 30 bytes sign C1), as documented with the RTMP
# handshake schemes: the 32-byte digest sits at an offset computed from four bytes of C1.
PLAYER_KEY = b"Genuine Adobe Flash Player 001"


def c1_digest_scheme(c1):
    """0 or 1 when C1 carries a valid Flash-Player-style digest in that scheme, else None."""
    for scheme, (at, base) in enumerate(((8, 12), (772, 776))):
        offset = sum(c1[at:at + 4]) % 728 + base
        message = c1[:offset] + c1[offset + 32:]
        if hmac.compare_digest(hmac.new(PLAYER_KEY, message, hashlib.sha256).digest(),
                               c1[offset:offset + 32]):
            return scheme
    return None


class ConnectCommand(unittest.TestCase):
    def test_default_port_is_1935(self):
        def quick(ctx):
            headers(ctx)
            av_run(ctx, 0, 2)

        try:
            server = ScriptedRtmpServer(quick, port=1935).start()
        except OSError as e:
            self.skipTest("port 1935 is taken here: %s" % e)
        out = os.path.join(WORK, "port1935.flv")
        run = dltest.run_host(WINE, DL_HOST, ZARN, "rtmp://127.0.0.1/live/stream", dltest.winpath(out),
                              timeout=30)
        server.join()
        self.assertEqual((server.connect_command or {}).get("app"), "live", run.describe())
        self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())

    def test_url_forms_reach_the_server(self):
        def quick(ctx):
            headers(ctx)
            av_run(ctx, 0, 2)

        cases = [
            # path in the URL, app, play path
            ("live/stream", "live", "stream"),
            ("app/inst/stream", "app/inst", "stream"),
            ("live/stream?token=a1b2", "live", "stream?token=a1b2"),
            ("vod/mp4:folder/clip.mp4", "vod", "mp4:folder/clip.mp4"),
            ("vod/clip.flv", "vod", "clip"),
        ]
        for path, app, play in cases:
            with self.subTest(url=path):
                server, run, _ = serve_and_download(quick, "url", path_in_url=path)
                connect = server.connect_command or {}
                self.assertEqual(connect.get("app"), app, run.describe(10))
                self.assertEqual(connect.get("tcUrl"), server.url(app))
                for key in ("flashVer", "swfUrl", "pageUrl"):
                    self.assertIn(key, connect)
                self.assertTrue(connect.get("flashVer"))
                self.assertEqual((server.play_command or [None] * 4)[3], play)
                self.assertIsNotNone(c1_digest_scheme(server.client_c1), "C1 has no valid digest")
                self.assertNotEqual(server.client_c1[4:8], b"\0\0\0\0", "C1 names no player version")


class Authentication(FileChecks, unittest.TestCase):
    USER, PASSWORD = "alice b", "Pw!s3cr3t@x"
    # In the URL: percent-encoded, as a URL has to carry '@' and blanks.
    USERINFO = "alice%20b:Pw!s3cr3t%40x"

    def login(self, name, auth, userinfo=USERINFO, **host_options):
        # Without user information a second connection would be a fault: none is accepted.
        server = ScriptedRtmpServer(script_short, auth=auth, max_connections=5 if userinfo else 1).start()
        out = os.path.join(WORK, name + ".flv")
        if os.path.exists(out):
            os.remove(out)
        url = server.url("vod/stream").replace("rtmp://", "rtmp://%s@" % userinfo if userinfo else "rtmp://")
        host_options.setdefault("timeout", 40)
        run = dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(out), **host_options)
        server.join()
        return server, run, out

    def assertPasswordNowhere(self, server, run):
        secrets = [self.PASSWORD.encode(), b"Pw!s3cr3t%40x"]
        for mtype, payload in server.client_messages:
            for secret in secrets:
                self.assertNotIn(secret, payload, "the password went to the server (type %d)" % mtype)
        for connect in server.connect_commands:
            self.assertNotIn(self.PASSWORD, str(connect.get("tcUrl")))
            self.assertNotIn("@", str(connect.get("tcUrl")), "user information in the tcUrl")
        # Everything the downloader told the library (dl_host's own note of the command line
        # it launched with is no message of the downloader's).
        for line in run.lines:
            if line.get("event") == "launched":
                continue
            text = str(line)
            self.assertNotIn("s3cr3t", text, "the password in what the library hears: %s" % text)

    def test_right_password_connects_and_plays(self):
        cases = [("adobe", dict(opaque=True)), ("adobe", dict(opaque=False)), ("llnw", {})]
        for scheme, options in cases:
            with self.subTest(scheme=scheme, **options):
                auth = Auth(scheme, self.USER, self.PASSWORD, **options)
                server, run, out = self.login("auth_" + scheme, auth)
                self.assertEqual([l["type"] for l in run.end_reports], [dltest.REQ_COMPLETED], run.describe())
                self.assertEqual(auth.verdicts, ["need auth", "challenge", "accepted"])
                self.assertFileHoldsWhatWasSent(server, out)
                # The answer rides on app and tcUrl alike; the first connect carries no query.
                apps = [c.get("app") for c in server.connect_commands]
                self.assertEqual(apps[0], "vod")
                self.assertTrue(apps[2].startswith("vod?authmod=%s&user=alice%%20b&" % scheme), apps)
                self.assertEqual(server.connect_commands[2].get("tcUrl"), server.url(apps[2]))
                self.assertPasswordNowhere(server, run)

    def test_refused_logins_fail_with_their_own_code(self):
        cases = [
            # name, server's login, user information in the URL, (error1, error2), verdicts
            ("adobe_wrong_password", Auth("adobe", self.USER, "other"), self.USERINFO, (1019, 1),
             ["need auth", "challenge", "authfailed"]),
            ("llnw_wrong_password", Auth("llnw", self.USER, "other"), self.USERINFO, (1019, 1),
             ["need auth", "challenge", "authfailed"]),
            ("unknown_user", Auth("adobe", "bob", self.PASSWORD), self.USERINFO, (1019, 1),
             ["need auth", "nosuchuser"]),
            ("unknown_scheme", Auth("digest", self.USER, self.PASSWORD), self.USERINFO, (1019, 2), ["need auth"]),
            # Without user information nothing changes: a rejection, after one connection.
            ("no_credentials", Auth("adobe", self.USER, self.PASSWORD), None, (1005, 1), ["need auth"]),
        ]
        documented = dltest.documented_failure_codes()
        for name, auth, userinfo, (error1, error2), verdicts in cases:
            with self.subTest(case=name):
                server, run, out = self.login(name, auth, userinfo=userinfo)
                ends = run.end_reports
                self.assertEqual([l["type"] for l in ends], [dltest.REQ_ERROR], run.describe())
                args = dltest.request_args(ends[0]["text"])
                self.assertEqual((int(args.get("error1")), int(args.get("error2"))), (error1, error2))
                self.assertIn(error1, documented, "error1 not in the README's table")
                self.assertEqual(auth.verdicts, verdicts)
                self.assertFalse(os.path.exists(out), "a file without media")
                self.assertPasswordNowhere(server, run)

    def test_status_answer_carries_no_password(self):
        def long_stream(ctx):
            headers(ctx)
            av_run(ctx, 0, 10)

        auth = Auth("adobe", self.USER, self.PASSWORD)
        server = ScriptedRtmpServer(long_stream, auth=auth, end="hold").start()
        out = os.path.join(WORK, "auth_status.flv")
        url = server.url("vod/stream").replace("rtmp://", "rtmp://%s@" % self.USERINFO)
        run = dltest.run_host(WINE, DL_HOST, ZARN, url, dltest.winpath(out), command="/status",
                              command_after=2.0, stop_after=3.0, timeout=30)
        server.join()
        answers = [a["text"] for a in run.events("answer") if a.get("type") == 10000]
        self.assertEqual(len(answers), 1, run.describe())
        self.assertEqual(dltest.request_args(answers[0]).get("state"), "receiving", answers[0])
        self.assertPasswordNowhere(server, run)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    WINE, DL_HOST, ZARN, WORK = sys.argv[1:5]
    WORK = os.path.abspath(WORK)
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
