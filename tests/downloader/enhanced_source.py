"""Test streams in the extended FLV tags (FourCC video and audio), made from ffmpeg's own
output: ffmpeg here cannot write such tags, so it encodes into MP4 and this script takes the
codec configuration record and the samples out of the MP4 and wraps them.

    video tag:  1 frame type(3) packet type(4) | FourCC | [hvc1 CodedFrames: composition SI24] | data
                SequenceStart (0) carries hvcC / av1C / vpcC as the MP4 box holds it;
                hvc1 frames are CodedFrames (1) with their composition offset, or CodedFramesX
                (3) where the offset is 0; av01 and vp09 frames are CodedFrames.
    audio tag:  9(4) packet type(4) | "Opus" | SequenceStart: the OpusHead identification header;
                CodedFrames: one packet
    Metadata:   video frame type 5, packet type 4, FourCC, AMF "colorInfo" {...}
    "h264":     legacy AVC video tags (frame type and codec id 7, packet type, composition SI24)
                beside the Opus tags, as some encoders mix them

MP4 read (ISO/IEC 14496-12): moov/trak/mdia/{mdhd, hdlr, minf/stbl/{stsd, stts, ctts, stss,
stsz, stsc, stco|co64}}; a sample's time is its decode time in the track's timescale.

    tags = make_stream("hevc", work_dir, seconds=8)    # [(flv type, ms, payload)], by time
    publish("rtmp://host:port/app/name", tags, metadata) # in real time, as an encoder does

Publishing (RTMP 1.0, the client side, plain handshake):

    C0 C1 ->, <- S0 S1 S2, C2 (= S1) ->
    connect(1, {app, tcUrl, type, flashVer}) ->        <- _result(1)
    createStream(2) ->                                 <- _result(2, null, stream id)
    publish(3, null, name, "live") on that stream ->   <- onStatus NetStream.Publish.Start
    @setDataFrame onMetaData, then the tags at the pace of their timestamps
"""

import os
import socket
import struct
import subprocess
import time
import urllib.parse

import scripted_server as ss

VIDEO, AUDIO = 9, 8
FOURCC = {"hevc": b"hvc1", "av1": b"av01", "vp9": b"vp09", "h264": b"avc1"}
CONFIG_BOX = {b"hvc1": b"hvcC", b"hev1": b"hvcC", b"av01": b"av1C", b"vp09": b"vpcC", b"avc1": b"avcC",
              b"Opus": b"dOps"}
PACKET_SEQUENCE_START, PACKET_CODED_FRAMES, PACKET_CODED_FRAMES_X, PACKET_METADATA = 0, 1, 3, 4
FRAME_KEY, FRAME_INTER, FRAME_COMMAND = 1, 2, 5

ENCODERS = {
    # Two B-frames between references: composition offsets, and frames out of decode order.
    "hevc": ["-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
             "bframes=2:keyint=25:min-keyint=25:scenecut=0:log-level=error"],
    "av1": ["-c:v", "libaom-av1", "-cpu-used", "8", "-row-mt", "1", "-g", "25", "-keyint_min", "25", "-b:v", "200k"],
    "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25", "-keyint_min", "25",
             "-sc_threshold", "0"],
    "vp9": ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-keyint_min", "25",
            "-b:v", "300k"],
}


def boxes(data, start=0, end=None):
    """(type, body start, body end) of each box in data[start:end]."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise ValueError("box %r runs past its parent" % kind)
        yield kind, at + header, at + size
        at += size


def child(data, start, end, *path):
    for kind, body, stop in boxes(data, start, end):
        if kind == path[0]:
            return (body, stop) if len(path) == 1 else child(data, body, stop, *path[1:])
    return None


def full_box_entries(data, where, fmt):
    """The entries of a full box that starts with version/flags and an entry count."""
    body, _ = where
    count = struct.unpack(">I", data[body + 4:body + 8])[0]
    size = struct.calcsize(fmt)
    return [struct.unpack(fmt, data[body + 8 + i * size:body + 8 + (i + 1) * size]) for i in range(count)]


class Track:
    """One MP4 track: its sample entry and configuration box, and its samples in decode order
    as (decode time, composition offset, sync, bytes), times in the track's timescale."""

    def __init__(self, data, trak):
        mdia = child(data, *trak, b"mdia")
        mdhd_body = child(data, *mdia, b"mdhd")[0]
        version = data[mdhd_body]
        self.timescale = struct.unpack(">I", data[mdhd_body + (20 if version == 1 else 12):][:4])[0]
        hdlr_body = child(data, *mdia, b"hdlr")[0]
        self.handler = data[hdlr_body + 8:hdlr_body + 12]
        stbl = child(data, *mdia, b"minf", b"stbl")
        stsd_body, stsd_end = child(data, *stbl, b"stsd")
        entry_kind, entry_body, entry_end = next(boxes(data, stsd_body + 8, stsd_end))
        self.entry = entry_kind
        skip = 78 if self.handler == b"vide" else 28  # the visual / audio sample entry fields
        config = child(data, entry_body + skip, entry_end, CONFIG_BOX[entry_kind])
        self.config = data[config[0]:config[1]]

        deltas = [d for n, d in full_box_entries(data, child(data, *stbl, b"stts"), ">II") for _ in range(n)]
        ctts = child(data, *stbl, b"ctts")
        offsets = ([o for n, o in full_box_entries(data, ctts, ">Ii") for _ in range(n)] if ctts
                   else [0] * len(deltas))
        stss = child(data, *stbl, b"stss")
        sync = None if stss is None else {n for (n,) in full_box_entries(data, stss, ">I")}
        stsz_body = child(data, *stbl, b"stsz")[0]
        fixed, count = struct.unpack(">II", data[stsz_body + 4:stsz_body + 12])
        sizes = [fixed] * count if fixed else list(struct.unpack(">%dI" % count, data[stsz_body + 12:][:4 * count]))
        stco = child(data, *stbl, b"stco")
        chunks = ([o for (o,) in full_box_entries(data, stco, ">I")] if stco else
                  [o for (o,) in full_box_entries(data, child(data, *stbl, b"co64"), ">Q")])
        stsc = full_box_entries(data, child(data, *stbl, b"stsc"), ">III")

        self.samples = []
        index, time = 0, 0
        for c, chunk_offset in enumerate(chunks):
            per_chunk = [spc for first, spc, _ in stsc if first <= c + 1][-1]
            at = chunk_offset
            for _ in range(per_chunk):
                if index >= count:
                    break
                self.samples.append((time, offsets[index], sync is None or index + 1 in sync,
                                     data[at:at + sizes[index]]))
                at += sizes[index]
                time += deltas[index]
                index += 1

    def ms(self, t):
        return (t * 1000 + self.timescale // 2) // self.timescale


def read_mp4(path):
    with open(path, "rb") as f:
        data = f.read()
    moov = child(data, 0, len(data), b"moov")
    return [Track(data, (body, end)) for kind, body, end in boxes(data, *moov) if kind == b"trak"]


def opus_head(dops):
    """dOps (big-endian, version 0) as the OpusHead identification header (little-endian)."""
    _, channels, pre_skip, rate, gain, family = struct.unpack(">BBHIhB", dops[:11])
    return b"OpusHead" + struct.pack("<BBHIhB", 1, channels, pre_skip, rate, gain, family) + dops[11:]


def legacy_avc_tags(track):
    tags = [(VIDEO, 0, bytes([0x17, 0, 0, 0, 0]) + track.config)]
    for time, offset, sync, sample in track.samples:
        composition = track.ms(time + offset) - track.ms(time)
        head = bytes([0x17 if sync else 0x27, 1]) + struct.pack(">i", composition)[1:]
        tags.append((VIDEO, track.ms(time), head + sample))
    return tags


def video_tags(track, fourcc):
    if fourcc == b"avc1":
        return legacy_avc_tags(track)
    tags = [(VIDEO, 0, bytes([0x80 | FRAME_KEY << 4 | PACKET_SEQUENCE_START]) + fourcc + track.config)]
    for time, offset, sync, sample in track.samples:
        frame = FRAME_KEY if sync else FRAME_INTER
        composition = track.ms(time + offset) - track.ms(time)
        if fourcc == b"hvc1" and composition == 0:
            head = bytes([0x80 | frame << 4 | PACKET_CODED_FRAMES_X]) + fourcc
        elif fourcc == b"hvc1":
            head = bytes([0x80 | frame << 4 | PACKET_CODED_FRAMES]) + fourcc + struct.pack(">i", composition)[1:]
        else:
            head = bytes([0x80 | frame << 4 | PACKET_CODED_FRAMES]) + fourcc
        tags.append((VIDEO, track.ms(time), head + sample))
    return tags


def audio_tags(track):
    tags = [(AUDIO, 0, bytes([0x90 | PACKET_SEQUENCE_START]) + b"Opus" + opus_head(track.config))]
    for time, _, _, sample in track.samples:
        tags.append((AUDIO, track.ms(time), bytes([0x90 | PACKET_CODED_FRAMES]) + b"Opus" + sample))
    return tags


def metadata_tag(fourcc, amf0):
    """An HDR colour information packet, as encoders send it ahead of the frames."""
    body = amf0("colorInfo", {"colorConfig": {"bitDepth": 8.0, "colorPrimaries": 1.0,
                                              "transferCharacteristics": 1.0, "matrixCoefficients": 1.0}})
    return (VIDEO, 0, bytes([0x80 | FRAME_COMMAND << 4 | PACKET_METADATA]) + fourcc + body)


def encode(codec, path, seconds, audio):
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"]
    if audio:
        command += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
    command += ["-t", str(seconds), "-pix_fmt", "yuv420p"] + ENCODERS[codec]
    if audio:
        command += ["-c:a", "libopus", "-b:a", "48k"]
    subprocess.run(command + [path], check=True, timeout=300)


def make_stream(codec, work, seconds=8, audio=True, metadata_packet=False, amf0=None):
    """The tags of an extended-FLV stream: sequence starts at 0, then video and audio by time."""
    path = os.path.join(work, "%s-%d%s.mp4" % (codec, seconds, "-a" if audio else ""))
    if not os.path.isfile(path):
        encode(codec, path, seconds, audio)
    tracks = read_mp4(path)
    video = next(t for t in tracks if t.handler == b"vide")
    fourcc = FOURCC[codec]
    if video.entry not in (fourcc, b"hev1"):
        raise ValueError("%s: sample entry %r" % (path, video.entry))
    heads = [video_tags(video, fourcc)[0]]
    rest = video_tags(video, fourcc)[1:]
    if metadata_packet:
        heads.append(metadata_tag(fourcc, amf0))
    if audio:
        sound = next(t for t in tracks if t.handler == b"soun")
        audio_list = audio_tags(sound)
        heads.append(audio_list[0])
        rest += audio_list[1:]
    rest.sort(key=lambda tag: (tag[1], tag[0]))  # stable: each kind keeps its decode order
    return heads + rest


def keyframe_times(tags):
    """The times of the video keyframes (not the sequence start)."""
    return [t for kind, t, body in tags if kind == VIDEO and body[0] >> 4 == 0x8 | FRAME_KEY and body[0] & 0x0F != 0]


def publish(url, tags, metadata, chunk_size=4096, on_publishing=None):
    """Publishes the tags live to url (rtmp://host:port/app/name) in real time; returns when
    the last one is sent and the connection closed. on_publishing() is called once the
    server has accepted the publish."""
    parts = urllib.parse.urlsplit(url)
    app, name = parts.path.lstrip("/").split("/", 1)
    sock = socket.create_connection((parts.hostname, parts.port or 1935), timeout=20)
    with sock:
        sock.sendall(b"\x03" + bytes(ss.HANDSHAKE_SIZE))
        reader = ss.ChunkReader(sock)
        s0s1 = reader.read_exact(1 + ss.HANDSHAKE_SIZE)
        reader.read_exact(ss.HANDSHAKE_SIZE)  # S2
        sock.sendall(s0s1[1:])
        writer = ss.ChunkWriter(sock)
        writer.control(ss.T_SET_CHUNK_SIZE, struct.pack(">I", chunk_size))
        writer.chunk_size = chunk_size
        tc_url = "rtmp://%s/%s" % (parts.netloc, app)
        writer.send(3, ss.T_COMMAND, 0, ss.amf0("connect", 1.0, {"app": app, "type": "nonprivate", "tcUrl": tc_url,
                                                                 "flashVer": "FMLE/3.0 (compatible; FMSc/1.0)"}))
        _await(reader, lambda values: values[0] == "_result" and values[1] == 1.0)
        writer.send(3, ss.T_COMMAND, 0, ss.amf0("createStream", 2.0, None))
        stream_id = int(_await(reader, lambda values: values[0] == "_result" and values[1] == 2.0)[3])
        writer.send(4, ss.T_COMMAND, stream_id, ss.amf0("publish", 3.0, None, name, "live"))
        _await(reader, lambda values: values[0] == "onStatus" and len(values) > 3 and isinstance(values[3], dict)
               and values[3].get("code") == "NetStream.Publish.Start")
        writer.send(ss.CSID_DATA, ss.T_DATA, stream_id, ss.amf0("@setDataFrame", "onMetaData", ss.EcmaArray(metadata)))
        if on_publishing is not None:
            on_publishing()
        started = time.monotonic()
        for kind, ts, body in tags:
            wait = started + ts / 1000.0 - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            writer.send(ss.CSID_AUDIO if kind == AUDIO else ss.CSID_VIDEO, kind, stream_id, body, timestamp=ts)


def _await(reader, wanted):
    """The AMF0 values of the first command the server sends that `wanted` accepts."""
    while True:
        kind, _, _, payload = reader.read_message()
        if kind != ss.T_COMMAND:
            continue
        values = ss.decode_amf0(payload)
        if values and wanted(values):
            return values
        if values and values[0] == "_error":
            raise ConnectionError("the server refused: %r" % (values,))


if __name__ == "__main__":
    import sys
    for name in sys.argv[1:] or ["hevc"]:
        made = make_stream(name, "/tmp")
        print(name, len(made), "tags", sum(len(t[2]) for t in made), "bytes, keyframes at", keyframe_times(made)[:5])
