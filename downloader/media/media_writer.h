// What the download writes a stream through, whatever the container: the RTMP messages go in
// as they come (after CResumeState has let them pass), the file grows, and on a break the
// file can be cut back to a point the writer chose. The writer knows its own layout (an FLV
// tag, an MP4 fragment); the resume logic knows only the cut points it is handed:
//
//   CDownload --OnMedia/OnScript--> CResumeState --passes--> IMediaWriter --bytes--> IByteSink
//                                        |  on a break: ResumePoint(), CutBackTo(point)
//
// Owned by the download; used on the download thread only.
#pragma once

#include "media/timestamp_mapper.h"

#include <cstdint>

namespace zarn {

// Enough of one media message to know it again when a server sends it once more: its kind
// (8 audio, 9 video as in RTMP; 0 for no message), the server's timestamp and its bytes.
struct STagIdentity {
  uint8_t type = 0;
  uint32_t timestamp = 0;
  uint32_t size = 0;
  uint32_t digest = 0;

  static STagIdentity Of(uint8_t type, uint32_t timestamp, const uint8_t* data, uint32_t size);
  // FNV-1a: enough to tell a message from its neighbours and from another stream's.
  static uint32_t Digest(const uint8_t* data, uint32_t size);
  bool operator==(const STagIdentity& other) const {
    return type == other.type && timestamp == other.timestamp && size == other.size && digest == other.digest;
  }
};

// A place the output can be cut back to, just before the message `tag` was written.
// tag.type 0: the start of the media (everything the server sends is new again).
// The writer keeps its own state of that moment with it (cut_points.h).
struct SCutPoint {
  uint64_t offset = 0;  // the output's size before the message
  STagIdentity tag;
  int64_t playFrom = -1;  // the server timestamp to ask for to get the message again; -1: the start
};

class IMediaWriter {
 public:
  virtual ~IMediaWriter() = default;

  // Script data (AMF0): onMetaData (also behind "@setDataFrame") and other scripts.
  // Returns 0 or the sink's error.
  virtual uint32_t WriteScript(uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) = 0;
  // An audio (8) or video (9) message; empty ones are dropped. Returns 0 or the sink's error.
  virtual uint32_t WriteMedia(uint8_t type, uint32_t rtmpTimestamp, const uint8_t* data, uint32_t size) = 0;
  // Completes the file (header, duration, size). After a failed write the output is first
  // cut back to its last complete unit, so what stays is a valid file. 0 or an error.
  virtual uint32_t Finish() = 0;

  // Where a recorded stream resumes after a break: the latest point the output can be cut
  // back to. False when no media was written (nothing to cut).
  virtual bool ResumePoint(SCutPoint& point) const = 0;
  // Drops everything from point.offset on and takes the writer's whole state back to what it
  // was there; point is one ResumePoint gave since (87 otherwise). 0 or the sink's error.
  virtual uint32_t CutBackTo(const SCutPoint& point) = 0;
  // The next forward step of the server's clock, up to ms, is the time the stream was away
  // (a live stream joined again), not a rebased clock.
  virtual void AllowForwardGap(uint32_t ms) = 0;

  virtual uint64_t bytesWritten() const = 0;
  virtual uint32_t mediaTimeMs() const = 0;
  virtual bool hasMedia() const = 0;
  // The duration the server announced in its metadata (0: none), for progress.
  virtual double durationFromMetadata() const = 0;
};

}  // namespace zarn
