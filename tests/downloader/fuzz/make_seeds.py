#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (tests/downloader/fuzz/corpus/<target>/): what real
servers send, captured from Debian's nginx RTMP module and from our scripted server by a
minimal RTMP player, and a few hand-made edge cases. Run it again when an input format of a
target changes; the output is small (a few hundred KB) and kept in the repository.

    python3 tests/downloader/fuzz/make_seeds.py [corpus folder] [--extended-only]

(--extended-only writes the seeds of extended FLV tags alone, without capturing nginx again.)

Needs nginx, its RTMP module and ffmpeg (scripts/setup.sh installs them).

Seed formats (see each *_fuzz.cpp):
    rtmp_player    records: 0 | length(2) | server bytes, 3 (send), 1 + (n << 2) (clock + n * 500 ms), 2 (closed)
    chunk_reader   a piece-size byte, then the server's bytes after the handshake
    amf0_reader    AMF0 values back to back
    flv_writer     a sink-size byte (0: never fails), then kind(1) | timestamp(4) | length(2) | data
    mp4_writer     the same as flv_writer
    rtmp_options   a URL and its options as a host writes them (hand-made only)
    flv_reader     an FLV file as the downloader writes it, whole and cut short
    fragment_reader  a fragmented MP4 file, as ffmpeg writes it in three flavours (base offsets
                   from the moof or explicit, negative composition offsets)
    mp4_read_back  a fragmented MP4 as the MP4 writer writes it for resume=1 (three fragments,
                   the marked onMetaData in the moov); written once by the writer itself and
                   kept, not remade here
"""

import os
import socket
import struct
import zlib
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))

import rtmpserver  # noqa: E402
import scripted_server as ss  # noqa: E402

MAX_CAPTURE = 96 * 1024
HANDSHAKE_REPLY = 1 + 2 * ss.HANDSHAKE_SIZE


def capture(host, port, app, play_path, idle_s=1.0):
    """Plays app/play_path as zarn.exe does (transactions 1 and 2, stream 1) and returns every
    byte the server sent, handshake included, up to MAX_CAPTURE."""
    sock = socket.create_connection((host, port), timeout=10)
    sock.sendall(b"\x03" + bytes(ss.HANDSHAKE_SIZE))
    got = bytearray()
    while len(got) < HANDSHAKE_REPLY:
        data = sock.recv(65536)
        if not data:
            break
        got += data
    sock.sendall(bytes(got[1:1 + ss.HANDSHAKE_SIZE]))  # C2 echoes S1
    writer = ss.ChunkWriter(sock)
    tc_url = "rtmp://%s:%d/%s" % (host, port, app)
    writer.send(3, ss.T_COMMAND, 0, ss.amf0("connect", 1.0, {"app": app, "tcUrl": tc_url, "flashVer": "WIN 32,0,0,465"}))
    time.sleep(0.2)
    writer.send(3, ss.T_COMMAND, 0, ss.amf0("createStream", 2.0, None))
    time.sleep(0.2)
    writer.user_control(ss.UC_SET_BUFFER_LENGTH, 1, 36000000)
    writer.send(8, ss.T_COMMAND, 1, ss.amf0("play", 0.0, None, play_path, -2.0))
    sock.settimeout(idle_s)
    try:
        while len(got) < MAX_CAPTURE:
            data = sock.recv(65536)
            if not data:
                break
            got += data
    except socket.timeout:
        pass
    sock.close()
    return bytes(got[:MAX_CAPTURE])


def player_seed(server_bytes, piece):
    """The server's bytes as player records: a piece at a time, each followed by a send and
    half a second, then the connection closes."""
    out = bytearray()
    for at in range(0, len(server_bytes), piece):
        part = server_bytes[at:at + piece]
        out += b"\x00" + struct.pack(">H", len(part)) + part + b"\x03" + bytes([1 | (1 << 2)])
    return bytes(out + b"\x02")


def scripted_capture(script, **options):
    server = ss.ScriptedRtmpServer(script, **options).start()
    try:
        return capture("127.0.0.1", server.port, "app", "stream")
    finally:
        server.join(timeout=5)


def script_mixed(ctx):
    ctx.chunk_size(300)
    ctx.metadata({"duration": 0.0, "width": 320.0, "height": 240.0, "videocodecid": 7.0})
    ctx.media(ss.T_VIDEO, 0, ss.video_payload(0, size=40, sequence_header=True))
    ctx.media(ss.T_AUDIO, 0, ss.audio_payload(0, size=4, sequence_header=True))
    for i in range(1, 6):
        ctx.media(ss.T_VIDEO, i * 40, ss.video_payload(i, size=700, keyframe=i == 1))
        ctx.media(ss.T_AUDIO, i * 23, ss.audio_payload(i))
    ctx.ping(77)
    ctx.aggregate(0x01000000, [(ss.T_VIDEO, 0, ss.video_payload(9, size=50)), (ss.T_AUDIO, 10, ss.audio_payload(9))])


def script_wide(ctx):
    ctx.chunk_size(64)
    ctx.media(ss.T_VIDEO, 0xFFFFFF + 5, ss.video_payload(1, size=200), csid=70)
    ctx.media(ss.T_VIDEO, 0xFFFFFF + 45, ss.video_payload(2, size=200), csid=400)
    ctx.aborted(ss.T_AUDIO, 100, ss.audio_payload(3, size=300), csid=9)
    ctx.media(ss.T_AUDIO, 120, ss.audio_payload(4), csid=9)


# Extended (FourCC) tags: sequence starts, HEVC frames with and without composition offsets,
# colour information, a seek command frame, ModEx, one-track and many-track multitrack, Opus.
def extended_tags():
    hvc1, av01, opus = b"hvc1", b"av01", b"Opus"
    body = lambda seed, size: bytes((seed * 29 + i) & 0xFF for i in range(size))  # noqa: E731
    tags = [
        (ss.T_VIDEO, 0, b"\x90" + hvc1 + body(1, 30)),
        (ss.T_VIDEO, 0, b"\xd4" + hvc1 + ss.amf0("colorInfo", {"colorConfig": {"bitDepth": 10.0}})),
        (ss.T_AUDIO, 0, b"\x90" + opus + b"OpusHead\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00"),
    ]
    for i in range(1, 8):
        key = i % 4 == 1
        head = b"\x91" if key else b"\xa1"
        tags.append((ss.T_VIDEO, i * 40, head + hvc1 + (i * 40).to_bytes(3, "big") + body(i, 120 if key else 40)))
        tags.append((ss.T_AUDIO, i * 20, b"\x91" + opus + body(i + 50, 12)))
    tags += [
        (ss.T_VIDEO, 320, b"\xa3" + hvc1 + body(9, 20)),                           # CodedFramesX
        (ss.T_VIDEO, 330, b"\xd1\x00"),                                            # seek command
        (ss.T_VIDEO, 360, b"\x97\x02\x00\x01\x02\x11" + hvc1 + b"\x00\x00\x05" + body(10, 9)),  # ModEx
        (ss.T_VIDEO, 400, b"\x96\x01" + av01 + b"\x01" + body(11, 16)),          # one track
        (ss.T_VIDEO, 440, b"\xa6\x21" + hvc1 + b"\x00\x00\x00\x07\x00\x00\x01" + body(12, 4)
         + av01 + b"\x01\x00\x00\x02" + body(13, 2)),                              # many codecs
        (ss.T_AUDIO, 460, b"\x95\x11" + opus + b"\x00\x00\x00\x03" + body(14, 3) + b"\x01\x00\x00\x02" + body(15, 2)),
        (ss.T_VIDEO, 480, b"\x92" + hvc1),                                          # sequence end
    ]
    return tags


def script_extended(ctx):
    ctx.metadata({"duration": 0.5, "videocodecid": float(int.from_bytes(b"hvc1", "big")),
                  "audiocodecid": float(int.from_bytes(b"Opus", "big"))})
    for kind, ts, payload in extended_tags():
        ctx.media(kind, ts, payload)


def flv_extended_seed():
    out = bytearray(b"\x00")
    for kind, ts, payload in extended_tags():
        out += bytes([0 if kind == ss.T_AUDIO else 1]) + struct.pack(">IH", ts, len(payload)) + payload
    return bytes(out)


def amf_seeds():
    return {
        "metadata": ss.amf0("onMetaData", ss.EcmaArray({"duration": 12.5, "width": 320.0, "stereo": True,
                                                          "encoder": "Lavf59", "keyframes": {"times": [0.0, 2.0],
                                                                                            "filepositions": [13.0, 900.0]}})),
        "connect_result": ss.amf0("_result", 1.0, {"fmsVer": "FMS/3,5,7,7009"},
                                  {"level": "status", "code": "NetConnection.Connect.Success", "objectEncoding": 0.0}),
        "odd_markers": ss.amf0(ss.Undefined(), ss.Date(1.5e12), ss.LongString("long"), [None, [1.0, "x"], {}], False)
                       + b"\x07\x00\x01" + b"\x10\x00\x01C" + b"\x00\x01a\x05\x00\x00\x09",
        "nested_arrays": b"\x0a\x00\x00\x00\x01" * 20 + b"\x05",
    }


def flv_seed():
    def record(kind, timestamp, data):
        return bytes([kind]) + struct.pack(">IH", timestamp, len(data)) + data
    meta = ss.amf0("@setDataFrame", "onMetaData", ss.EcmaArray({"width": 320.0, "audiocodecid": 10.0}))
    out = bytearray(b"\x00")
    out += record(2, 0, meta)
    out += record(1, 0, ss.video_payload(0, size=20, sequence_header=True))
    out += record(0, 0, ss.audio_payload(0, size=4, sequence_header=True))
    for i in range(1, 5):
        out += record(1, 20000000 + i * 40, ss.video_payload(i, size=60, keyframe=i == 1))
        out += record(0, 20000000 + i * 23, ss.audio_payload(i, size=8))
    out += record(2, 20000300, ss.amf0("onCuePoint", {"name": "c"}))
    return bytes(out)


def flv_resume_seed(sink_size):
    """A stream broken twice: resumed as a recording (cut back, then sent again from a
    keyframe), then joined again as a live stream that starts over from its first frame; with
    sink_size set the disk is full on the way."""
    def record(kind, timestamp, data):
        return bytes([kind]) + struct.pack(">IH", timestamp, len(data)) + data
    meta = ss.amf0("onMetaData", ss.EcmaArray({"width": 320.0, "duration": 1.0}))
    frames = [record(1, 0, ss.video_payload(0, size=20, sequence_header=True)),
              record(0, 0, ss.audio_payload(0, size=4, sequence_header=True))]
    for i in range(12):
        frames.append(record(1, i * 40, ss.video_payload(i, size=60, keyframe=i % 4 == 0)))
        frames.append(record(0, i * 40 + 3, ss.audio_payload(i, size=8)))
    out = bytearray([sink_size]) + record(2, 0, meta)
    out += b"".join(frames[:20])
    out += record(3, 0, b"") + record(2, 0, meta) + b"".join(frames[10:])
    out += record(4, 0, b"") + b"".join(frames) + record(5, 0, b"")
    return bytes(out)


# A real H.264 sequence parameter set (1280x720, High profile) and picture parameter set, so that
# the MP4 writer's seeds reach its fragments and the fast-start rewrite.
SPS_720 = bytes.fromhex("6764001facd9405005bb011000000300100000030320f1831960")
PPS = bytes.fromhex("68ebe3cb")


def mp4_seeds():
    def record(kind, timestamp, data):
        return bytes([kind]) + struct.pack(">IH", timestamp, len(data)) + data
    avcc = bytes([1, SPS_720[1], SPS_720[2], SPS_720[3], 0xFF, 0xE1]) + struct.pack(">H", len(SPS_720)) + SPS_720
    avcc += bytes([1]) + struct.pack(">H", len(PPS)) + PPS
    meta = ss.amf0("onMetaData", ss.EcmaArray({"videocodecid": 7.0, "audiocodecid": 10.0}))
    seeds = {}
    for name, start, fail in (("av", 0, 0), ("av_late_disk_full", 20000000, 40)):
        out = bytearray([fail])
        out += record(2, start, meta)
        out += record(1, start, b"\x17\x00\x00\x00\x00" + avcc)
        out += record(0, start, b"\xaf\x00\x12\x10")
        for i in range(60):
            composition = struct.pack(">I", (i % 3) * 40)[1:]
            out += record(1, start + i * 40, bytes([0x17 if i % 20 == 0 else 0x27, 1]) + composition + bytes(30 + i))
            out += record(0, start + i * 40 + 5, b"\xaf\x01" + bytes(12))
        seeds[name] = bytes(out)
    # Broken twice: resumed as a recording from a keyframe, then joined again live; with a
    # sink that fills up on the way.
    config = record(1, 0, b"\x17\x00\x00\x00\x00" + avcc) + record(0, 0, b"\xaf\x00\x12\x10")
    frames = []
    for i in range(60):
        frames.append(record(1, i * 40, bytes([0x17 if i % 20 == 0 else 0x27, 1, 0, 0, 0]) + bytes(30 + i)))
        frames.append(record(0, i * 40 + 5, b"\xaf\x01" + bytes(12)))
    for name, fail in (("resumed", 0), ("resumed_disk_full", 30)):
        out = bytearray([fail]) + record(2, 0, meta) + config + b"".join(frames[:70])
        out += record(3, 0, b"") + config + b"".join(frames[40:100])
        out += record(4, 0, b"") + config + b"".join(frames[96:])
        seeds[name] = bytes(out)
    mp3 = bytearray([0])
    for i in range(120):
        mp3 += record(0, i * 26, b"\x2e\xff\xfb\x90\x64" + bytes(40))
    seeds["mp3_only"] = bytes(mp3)
    return seeds


# Extended-tag streams for the MP4 writer, with real configuration records (202x118 pictures)
# so that its sample entries and picture sizes are reached: HEVC with composition offsets,
# CodedFramesX, colour information and a command frame beside multitrack Opus (a second track
# left out); AV1; VP9, whose size comes from its first key frame.
HVCC = bytes.fromhex(
    "010160000000900000000000" "3cf000fcfdf8f800000f03200001001840010c01ffff016000000300900000030000030"
    "03c959409210001002a42010101600000030090000003000003003ca01a2020724d965654a4c2f01680800000030080"
    "00000c842200010006" "4401c073c189")
AV1C = bytes.fromhex("81000c000a0a00000003b64f536be401")
VPCC = bytes.fromhex("01000000000a820202020000")
VP9_KEY = bytes.fromhex("82498342000c9007560638241c184a00")
OPUS_HEAD = b"OpusHead\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00"


def mp4_extended_seeds():
    def record(kind, timestamp, data):
        return bytes([kind]) + struct.pack(">IH", timestamp, len(data)) + data

    def stream(fourcc, config, key, extra=b""):
        meta = ss.amf0("onMetaData", ss.EcmaArray({"videocodecid": float(int.from_bytes(fourcc, "big")),
                                                     "audiocodecid": float(int.from_bytes(b"Opus", "big"))}))
        out = bytearray([0]) + record(2, 0, meta) + record(1, 0, b"\x90" + fourcc + config)
        out += record(0, 0, b"\x95\x00Opus\x00" + OPUS_HEAD) + extra
        for i in range(40):
            head = b"\x91" if i % 10 == 0 else b"\xa1"
            frame = key if i % 10 == 0 else bytes(20 + i)
            if fourcc == b"hvc1":
                frame = struct.pack(">I", (i % 3) * 40)[1:] + frame
            out += record(1, i * 40, head + fourcc + frame)
            out += record(0, i * 40 + 5, b"\x95\x01Opus\x00" + bytes(12))
            out += record(0, i * 40 + 6, b"\x95\x01Opus\x01" + bytes(3))
        return bytes(out)
    extra = (record(1, 0, b"\xd4hvc1" + ss.amf0("colorInfo", {"colorConfig": {"bitDepth": 8.0}}))
             + record(1, 0, b"\xd1\x00") + record(1, 0, b"\xa3hvc1" + bytes(5)))
    return {"hevc_opus": stream(b"hvc1", HVCC, bytes(60), extra), "av1_opus": stream(b"av01", AV1C, AV1C[4:] + bytes(40)),
            "vp9_opus": stream(b"vp09", VPCC, VP9_KEY + bytes(40))}


def flv_file_seed():
    def tag(kind, timestamp, body):
        return (bytes([kind]) + struct.pack(">I", len(body))[1:] + struct.pack(">I", timestamp)[1:] +
                bytes([timestamp >> 24]) + b"\0\0\0" + body + struct.pack(">I", 11 + len(body)))
    head = b"FLV\x01\x05" + struct.pack(">I", 9) + b"\0\0\0\0"
    return head + tag(18, 0, ss.amf0("onMetaData", ss.EcmaArray({"duration": 0.1}))) + b"".join(
        tag(9, i * 40, ss.video_payload(i, size=20, keyframe=i == 0)) + tag(8, i * 40, ss.audio_payload(i, size=5))
        for i in range(4))


FRAGMENTED_FLAVOURS = {
    "moof_based": "frag_keyframe+empty_moov+default_base_moof",
    "explicit_base": "frag_keyframe+empty_moov",
    "every_frame_negative_cts": "frag_every_frame+empty_moov+negative_cts_offsets",
}


def fragmented_mp4_seeds():
    import subprocess
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        for name, flags in FRAGMENTED_FLAVOURS.items():
            path = os.path.join(work, name + ".mp4")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=30",
                            "-f", "lavfi", "-i", "sine=r=8000", "-t", "0.6", "-c:v", "libx264", "-bf", "2", "-g",
                            "6", "-c:a", "aac", "-b:a", "16k", "-movflags", flags, "-f", "mp4", path], check=True)
            with open(path, "rb") as f:
                seeds[name] = f.read()
    return seeds


OPTION_SEEDS = {
    "url": "rtmp://h/app/stream",
    "common": "rtmp://h/app?token=t/stream  pageurl=http://example.com/p.html?a=1 conn=S:token123 live=live",
    "conn": "rtmp://h/a/s conn=O:1 conn=NS:user:bob conn=NO:in:1 conn=NN:n:1.5e3 conn=NB:b:1 conn=NZ:z: "
            "conn=O:0 conn=O:0 conn=Z: conn=B:0",
    "all": "rtmp://h/vod playpath=mp4:f/x.mp4 app=vod/inst tcurl=rtmp://v/vod swfurl=http://s/p.swf "
           "flashver=LNX\\2010,0,32,18 swfhash=" + "00112233445566778899aabbccddeeff" * 2 + " swfsize=1024 "
           "buffer=100 start=1.5 stop=3 timeout=5 subscribe=x live=recorded",
    "bad": "rtmp://h/a/s conn=O:1 bogus=\\zz",
}


def write_seed(corpus, target, name, data):
    os.makedirs(os.path.join(corpus, target), exist_ok=True)
    with open(os.path.join(corpus, target, name), "wb") as f:
        f.write(data)


def swf_digest_seeds():
    """Player files for swfverify: plain, zlib-compressed, and zeros that inflate 30 times over
    (the first byte is the target's piece size)."""
    body = bytes((i * 7) & 0xFF for i in range(600))

    def head(signature, size):
        return signature + b"\x0a" + struct.pack("<I", 8 + size)

    return {"fws": b"\x05" + head(b"FWS", len(body)) + body,
            "cws": b"\x05" + head(b"CWS", len(body)) + zlib.compress(body),
            "cws_zeros": b"\x40" + head(b"CWS", 20000) + zlib.compress(bytes(20000))}


def write_extended_seeds(corpus):
    for name, data in swf_digest_seeds().items():
        write_seed(corpus, "swf_digest", name, data)
    data = scripted_capture(script_extended)
    print("%-16s %6d bytes" % ("scripted_extended", len(data)))
    write_seed(corpus, "rtmp_player", "scripted_extended", player_seed(data, 4096))
    write_seed(corpus, "chunk_reader", "scripted_extended", b"\x06" + data[HANDSHAKE_REPLY:32 * 1024])
    write_seed(corpus, "flv_writer", "extended", flv_extended_seed())
    for name, data in mp4_extended_seeds().items():
        write_seed(corpus, "mp4_writer", name, data)


def main():
    args = [a for a in sys.argv[1:] if a != "--extended-only"]
    corpus = args[0] if args else os.path.join(HERE, "corpus")
    write_extended_seeds(corpus)
    if "--extended-only" in sys.argv[1:]:
        return
    captures = {}
    with tempfile.TemporaryDirectory() as work:
        clip = rtmpserver.make_recording(os.path.join(work, "clip.flv"), duration=1.0, size="160x120", rate=10,
                                         audio_bitrate="32k")
        with rtmpserver.RtmpServer(os.path.join(work, "nginx"), chunk_size=1024,
                                   media_dir=os.path.dirname(clip)) as srv:
            captures["nginx_vod"] = capture("127.0.0.1", srv.port, "vod", "clip")
            captures["nginx_missing"] = capture("127.0.0.1", srv.port, "vod", "missing")
    captures["scripted_mixed"] = scripted_capture(script_mixed)
    captures["scripted_wide"] = scripted_capture(script_wide, amf3_commands=True)

    def write(target, name, data):
        write_seed(corpus, target, name, data)

    for name, data in captures.items():
        print("%-16s %6d bytes" % (name, len(data)))
        write("rtmp_player", name, player_seed(data, 4096))
        write("chunk_reader", name, b"\x06" + data[HANDSHAKE_REPLY:32 * 1024])
    write("rtmp_player", "nginx_vod_small_reads", player_seed(captures["nginx_vod"][:16 * 1024], 7))
    for name, data in amf_seeds().items():
        write("amf0_reader", name, data)
    write("flv_writer", "mixed", flv_seed())
    write("flv_writer", "resumed", flv_resume_seed(0))
    write("flv_writer", "resumed_disk_full", flv_resume_seed(9))
    for name, data in mp4_seeds().items():
        write("mp4_writer", name, data)


    for name, data in fragmented_mp4_seeds().items():
        write("fragment_reader", name, data)
    write("flv_reader", "small", flv_file_seed())
    write("flv_reader", "cut", flv_file_seed()[:-7])
    for name, text in OPTION_SEEDS.items():
        write("rtmp_options", name, text.encode())


if __name__ == "__main__":
    main()
