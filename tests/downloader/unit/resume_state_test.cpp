// The resume state in front of the FLV writer: a download broken and resumed writes the file
// an unbroken one writes, and a server that sends another stream fails it before anything of
// that stream is written.
#include "amf/amf0_writer.h"
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "media/resume_state.h"
#include "codec_heads.h"
#include "memory_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include "win/buffered_file.h"

#include "sys/win.h"

#include <fstream>
#include <iterator>
#endif

namespace zarn {
namespace {

const std::vector<uint8_t> kAvcConfig = {0x17, 0x00, 0, 0, 0, 1, 2, 3};
const std::vector<uint8_t> kAacConfig = {0xAF, 0x00, 0x12, 0x10};

// One message of a test stream: what the server sends.
struct SSent {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Frame(std::vector<uint8_t> head, uint32_t seed, size_t size) {
  for (size_t i = 0; head.size() < size; ++i) head.push_back(static_cast<uint8_t>(seed * 31 + i));
  return head;
}

// A recorded stream as nginx sends it: configuration at 0, then audio and video
// interleaved, a keyframe every second; the server's clock starts at base. Audio frames
// repeat their bytes every 1280 ms, as silence does. `seed` makes another recording's frames
// (audio and video).
std::vector<SSent> Recording(bool video, uint32_t base, uint32_t seed = 0,
                             const std::vector<uint8_t>& videoConfig = kAvcConfig) {
  std::vector<SSent> sent;
  if (video) sent.push_back({9, 0, videoConfig});
  sent.push_back({8, 0, kAacConfig});
  for (uint32_t t = 0; t < 3000; t += 40) {
    if (video) {
      sent.push_back({9, base + t, Frame({uint8_t(t % 1000 == 0 ? 0x17 : 0x27), 1, 0, 0, 0}, t + seed, 200 + t % 7)});
    }
    sent.push_back({8, base + t + 3, Frame({0xAF, 0x01}, t + 1 + seed, 40)});
  }
  return sent;
}

std::vector<uint8_t> MetadataMessage(double duration, double width) {
  std::vector<uint8_t> bytes;
  CAmf0Writer amf(bytes);
  amf.String("onMetaData");
  SAmfValue values;
  values.kind = EAmfKind::EcmaArray;
  values.properties.emplace_back("duration", SAmfValue::MakeNumber(duration));
  values.properties.emplace_back("width", SAmfValue::MakeNumber(width));
  amf.Value(values);
  return bytes;
}

#ifdef _WIN32
std::vector<uint8_t> ReadAll(const std::wstring& path) {
  std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
#endif

// Writes a download into a file of its own through the resume state, as the download does:
// the stream up to a break, then (when resumed) a cut and the server's answer to the
// resumed play.
class ResumeRun {
 public:
#ifdef _WIN32
  explicit ResumeRun(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + name + std::to_wstring(::GetCurrentProcessId()) + L".flv";
    EXPECT_EQ(file_.Create(path_), 0u);
  }
  ~ResumeRun() { ::DeleteFileW(path_.c_str()); }
#else
  explicit ResumeRun(const wchar_t*) {}
#endif

  // Sends sent[from, to); stops at the first message the resume state ends the session on.
  // Returns what the last one gave.
  uint32_t Send(const std::vector<SSent>& sent, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const uint32_t result = resume_.WriteMedia(sent[i].type, sent[i].timestamp, sent[i].data.data(),
                                                 static_cast<uint32_t>(sent[i].data.size()));
      if (result != 0) return result;
    }
    return 0;
  }
  uint32_t Script(const std::vector<uint8_t>& body) {
    return resume_.WriteScript(0, body.data(), static_cast<uint32_t>(body.size()));
  }
  // Where the resume state asks to play from.
  int64_t Cut() {
    int64_t playFrom = 0;
    EXPECT_EQ(resume_.ResumeRecorded(playFrom), 0u);
    return playFrom;
  }
  std::vector<uint8_t> Finish() {
    EXPECT_EQ(writer_.Finish(), 0u);
#ifdef _WIN32
    EXPECT_EQ(file_.Close(), 0u);
    return ReadAll(path_);
#else
    return sink_.bytes;
#endif
  }
  CResumeState& resume() { return resume_; }

 private:
#ifdef _WIN32
  std::wstring path_;
  CBufferedFile file_;
  CFlvWriter writer_{file_};
#else
  CMemorySink sink_;
  CFlvWriter writer_{sink_};
#endif
  CResumeState resume_{writer_};
};

size_t IndexOf(const std::vector<SSent>& sent, uint8_t type, uint32_t timestamp) {
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].type == type && sent[i].timestamp == timestamp) return i;
  }
  ADD_FAILURE() << "no tag " << int(type) << " at " << timestamp;
  return 0;
}

std::vector<uint8_t> Unbroken(const std::vector<SSent>& sent) {
  ResumeRun whole(L"zarn_resume_whole_");
  whole.Send(sent, 0, sent.size());
  return whole.Finish();
}

// A download broken and resumed must give the very file an unbroken one gives, whatever
// the server resends: from the start (a server that ignores the position), from the
// keyframe itself (nginx with a keyframe index), from the keyframe before (a server that
// seeks backwards), and with the server's clock far from 0.
TEST(FlvWriterResume, ABrokenAndResumedDownloadWritesTheSameFile) {
  struct SCase {
    const char* name;
    bool video;
    uint32_t base;
    uint32_t breakAfter;  // the server timestamp of the last (audio) tag that arrived
    int resend;           // the server resends from: 0 the start, 1 the resume point, 2 a second earlier
    uint32_t resumeAt;    // the server timestamp of the tag the writer resumes at
    int64_t playFrom;     // where it asks the server to play from (-1: the start)
  };
  const SCase cases[] = {
      {"video, from the start", true, 0, 2443, 0, 2000, 999},
      {"video, from the keyframe", true, 0, 2443, 1, 2000, 999},
      {"video, from the keyframe before", true, 0, 2443, 2, 2000, 999},
      {"video, late clock", true, 20000000, 20001283, 1, 20001000, 19999999},
      {"video, broken right after the second keyframe", true, 0, 1003, 0, 1000, -1},
      {"video, broken before the second keyframe", true, 0, 443, 0, 0, -1},
      {"audio only, from the start", false, 0, 1723, 0, 1723, 1722},
      {"audio only, from the resume point", false, 0, 1723, 1, 1723, 1722},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SSent> sent = Recording(c.video, c.base);
    const std::vector<uint8_t> expected = Unbroken(sent);

    ResumeRun broken(L"zarn_resume_broken_");
    const size_t breakIndex = IndexOf(sent, 8, c.breakAfter) + 1;
    broken.Send(sent, 0, breakIndex);
    EXPECT_EQ(broken.Cut(), c.playFrom);
    const uint8_t anchorType = c.video ? 9 : 8;
    const size_t anchor = IndexOf(sent, anchorType, c.resumeAt);
    const size_t from = c.resend == 0 ? 0 : c.resend == 1 ? anchor : IndexOf(sent, anchorType, c.resumeAt - 1000);
    EXPECT_EQ(broken.Send(sent, from, sent.size()), 0u);
    EXPECT_EQ(broken.resume().stage(), EResumeStage::kReached);
    EXPECT_TRUE(broken.Finish() == expected) << "the resumed file differs from the unbroken one";
  }
}

// A seek that lands after the resume point ends the session, and the stream is played again
// from its start; a server that starts late even then is not the stream in the file.
TEST(FlvWriterResume, ASeekThatLandsLateIsPlayedAgainFromTheStart) {
  const std::vector<SSent> sent = Recording(true, 0);
  const size_t next = IndexOf(sent, 9, 2040);
  const std::vector<uint8_t> expected = Unbroken(sent);

  const auto breakAndMiss = [&](ResumeRun& run) {
    run.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
    EXPECT_EQ(run.Cut(), 999);
    EXPECT_EQ(run.resume().stage(), EResumeStage::kSeeking);
    EXPECT_EQ(run.Send(sent, next - 1, next), 0u);  // audio after the missing keyframe: dropped
    EXPECT_EQ(run.Send(sent, next, next + 1), CResumeState::kSessionEnded);
    EXPECT_TRUE(run.resume().replayWanted());
    EXPECT_EQ(run.resume().stage(), EResumeStage::kReplayingFromStart);
    run.resume().StartReplay();
  };
  ResumeRun replayed(L"zarn_resume_late_");
  breakAndMiss(replayed);
  EXPECT_EQ(replayed.Send(sent, 0, sent.size()), 0u);
  EXPECT_EQ(replayed.resume().stage(), EResumeStage::kReached);
  EXPECT_TRUE(replayed.Finish() == expected);

  ResumeRun late(L"zarn_resume_gap_");
  breakAndMiss(late);
  EXPECT_EQ(late.Send(sent, next, sent.size()), CResumeState::kSessionEnded);  // late again
  EXPECT_EQ(late.resume().stage(), EResumeStage::kFailed);
  EXPECT_EQ(late.resume().failure().error1, 1020u);
  EXPECT_EQ(late.resume().failure().error2, 3u);
  ResumeRun whole(L"zarn_resume_gap_expected_");
  whole.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
  EXPECT_TRUE(late.Finish() == whole.Finish()) << "what the file held at the break, nothing more";
}

// A live stream joined again: what the server sends once more (its codec configuration, the
// last frames) is dropped; newer media and a restarted clock are written.
TEST(FlvWriterResume, ALiveRejoinDropsWhatTheFileHolds) {
  const std::vector<SSent> sent = Recording(true, 0);
  const size_t breakAt = IndexOf(sent, 8, 1443) + 1;
  const std::vector<uint8_t> expected = Unbroken(sent);

  ResumeRun rejoined(L"zarn_rejoin_");
  rejoined.Send(sent, 0, breakAt);
  rejoined.resume().RejoinLive();
  rejoined.Send(sent, 0, 2);                      // the configuration again
  rejoined.Send(sent, breakAt - 4, sent.size());  // the last frames again, then on
  EXPECT_TRUE(rejoined.Finish() == expected);

  // A server that keeps the stream from its last keyframe (a GOP cache, here 1.4 s and more
  // back) sends all of it again, audio and video: none of it is written twice.
  ResumeRun cached(L"zarn_rejoin_cache_");
  const size_t lateBreak = IndexOf(sent, 8, 2443) + 1;
  cached.Send(sent, 0, lateBreak);
  cached.resume().RejoinLive();
  cached.Send(sent, 0, 2);
  cached.Send(sent, IndexOf(sent, 9, 1000), sent.size());
  EXPECT_TRUE(cached.Finish() == expected);

  // A publisher that restarted its clock: its media is new, whatever its timestamps. (Its
  // frames are its own: a stream that begins again with the file's very first frame is a
  // recording played from its start, below.)
  const std::vector<SSent> other = Recording(true, 0, 7);
  ResumeRun restarted(L"zarn_rejoin_restart_");
  restarted.Send(sent, 0, breakAt);
  restarted.resume().RejoinLive();
  restarted.Send(other, 2, 12);
  ResumeRun appended(L"zarn_rejoin_restart_expected_");
  appended.Send(sent, 0, breakAt);
  appended.Send(other, 2, 12);
  EXPECT_TRUE(restarted.Finish() == appended.Finish());
  EXPECT_FALSE(restarted.resume().replayedFromStart());
}

// Broken before the first keyframe: the file keeps its header and metadata and the stream
// is played again from its start.
TEST(FlvWriterResume, BrokenBeforeAnyKeyframeStartsTheMediaOver) {
  std::vector<SSent> sent = Recording(true, 0);
  sent[2].data[0] = 0x27;  // the first frame is no keyframe
  const std::vector<uint8_t> expected = Unbroken(sent);
  ResumeRun broken(L"zarn_resume_nokey_");
  broken.Send(sent, 0, 6);
  EXPECT_EQ(broken.Cut(), -1);
  broken.Send(sent, 0, sent.size());
  EXPECT_TRUE(broken.Finish() == expected);
}

// A server that serves something else after a reconnect: the download fails with the
// detail of the first proof that is missing, and nothing of the other stream is written.
TEST(ResumeState, AnotherStreamAfterAReconnectIsNeverSpliced) {
  const std::vector<uint8_t> otherConfig = {0x17, 0x00, 0, 0, 0, 1, 2, 4};
  struct SCase {
    const char* name;
    std::vector<SSent> served;  // what the server sends for the resumed play
    bool fromStart;             // the server ignores the position
    double metadataDuration;    // the metadata it sends first (the file's says 3)
    uint32_t detail;
  };
  const SCase cases[] = {
      {"other codec configuration, seeking", Recording(true, 0, 7, otherConfig), false, 3, kNotSameConfiguration},
      {"other codec configuration, from the start", Recording(true, 0, 7, otherConfig), true, 3, kNotSameConfiguration},
      {"other metadata", Recording(true, 0, 7), true, 9, kNotSameMetadata},
      {"same configuration, other frames", Recording(true, 0, 7), true, 3, kNotSameResumeNotReached},
      {"timestamps 100 s later", Recording(true, 100000), false, 3, kNotSameResumeNotReached},
  };
  const std::vector<SSent> sent = Recording(true, 0);
  const size_t breakAt = IndexOf(sent, 8, 2443) + 1;
  ResumeRun held(L"zarn_resume_other_expected_");
  held.Script(MetadataMessage(3, 320));
  held.Send(sent, 0, breakAt);
  const std::vector<uint8_t> expected = held.Finish();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeRun run(L"zarn_resume_other_");
    run.Script(MetadataMessage(3, 320));
    run.Send(sent, 0, breakAt);
    EXPECT_EQ(run.Cut(), 999);
    const size_t seekTo = c.fromStart ? 0 : IndexOf(c.served, 9, c.served[2].timestamp + 1000);
    uint32_t result = run.Script(MetadataMessage(c.metadataDuration, 320));
    if (result == 0) result = run.Send(c.served, seekTo, c.served.size());
    if (result == CResumeState::kSessionEnded && run.resume().replayWanted()) {  // the seek landed late
      run.resume().StartReplay();
      result = run.Script(MetadataMessage(c.metadataDuration, 320));
      if (result == 0) result = run.Send(c.served, 0, c.served.size());
    }
    EXPECT_EQ(result, CResumeState::kSessionEnded);
    EXPECT_EQ(run.resume().stage(), EResumeStage::kFailed);
    EXPECT_EQ(run.resume().failure().error1, 1020u);
    EXPECT_EQ(run.resume().failure().error2, c.detail);
    EXPECT_TRUE(run.Finish() == expected) << "the file holds the first stream as it was at the break";
  }
}

// A play start that lands at a keyframe without the codec configuration before it: the
// stream is played from 0 once, the configuration written and everything before the
// keyframe at or before the start dropped (the metadata's keyframe index names it; without
// one, the keyframe the seek landed at).
TEST(ResumeState, ASeekWithoutConfigurationIsPlayedFromZeroUpToItsKeyframe) {
  struct SCase {
    const char* name;
    bool video;
    bool index;         // onMetaData carries keyframes.times
    uint32_t landedAt;  // the server's first frame of the seek (audio first without video)
    uint32_t fileFrom;  // the server time the file's media starts at
  };
  const SCase cases[] = {
      {"keyframe index", true, true, 2000, 1000},
      {"no index: where the seek landed", true, false, 2000, 2000},
      {"audio only", false, false, 1483, 1483},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SSent> sent = Recording(c.video, 0);
    std::vector<uint8_t> metadata;
    CAmf0Writer amf(metadata);
    amf.String("onMetaData");
    SAmfValue values;
    values.kind = EAmfKind::EcmaArray;
    if (c.index) {
      SAmfValue keyframes, times;
      keyframes.kind = EAmfKind::Object;
      times.kind = EAmfKind::StrictArray;
      for (double t : {0.0, 1.0, 2.0}) times.elements.push_back(SAmfValue::MakeNumber(t));
      keyframes.properties.emplace_back("times", times);
      values.properties.emplace_back("keyframes", keyframes);
    }
    amf.Value(values);

    ResumeRun run(L"zarn_seek_noconfig_");
    run.resume().ExpectSeek(1500);
    EXPECT_EQ(run.Script(metadata), 0u);
    const size_t landed = IndexOf(sent, c.video ? 9 : 8, c.landedAt);
    EXPECT_EQ(run.Send(sent, landed, sent.size()), CResumeState::kSessionEnded);
    EXPECT_TRUE(run.resume().replayWanted());
    EXPECT_EQ(run.resume().stage(), EResumeStage::kFindingStart);
    run.resume().StartReplay();
    EXPECT_EQ(run.Script(metadata), 0u);
    EXPECT_EQ(run.Send(sent, 0, sent.size()), 0u);

    ResumeRun expected(L"zarn_seek_noconfig_expected_");
    expected.Script(metadata);
    const size_t configurations = c.video ? 2 : 1;
    expected.Send(sent, 0, configurations);
    expected.Send(sent, IndexOf(sent, c.video ? 9 : 8, c.fileFrom), sent.size());
    EXPECT_TRUE(run.Finish() == expected.Finish());
  }
  // A resumed file holds its configuration: a seek without it is written as it comes.
  const std::vector<SSent> sent = Recording(true, 0);
  ResumeRun resumed(L"zarn_seek_resumed_");
  resumed.resume().ExpectSeek(1500);
  resumed.Send(sent, 0, IndexOf(sent, 9, 1000));
  EXPECT_EQ(resumed.Send(sent, IndexOf(sent, 9, 2000), sent.size()), 0u);
  EXPECT_FALSE(resumed.resume().replayWanted());
}

// A stream that ends (Play.Stop, Play.Complete) before the resume point came: a seek is tried
// from the start once, then the download fails rather than completing over the cut file.
TEST(ResumeState, AStreamThatEndsBeforeTheResumePointIsNotCompleted) {
  const std::vector<SSent> sent = Recording(true, 0);
  ResumeRun run(L"zarn_resume_short_");
  run.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
  EXPECT_EQ(run.Cut(), 999);
  EXPECT_EQ(run.Send(sent, IndexOf(sent, 9, 1000), IndexOf(sent, 9, 1800)), 0u);
  EXPECT_TRUE(run.resume().EndedBeforeThePoint()) << "a seek is played again from the start";
  EXPECT_TRUE(run.resume().replayWanted());
  run.resume().StartReplay();
  EXPECT_EQ(run.Send(sent, 0, IndexOf(sent, 9, 1800)), 0u);
  EXPECT_FALSE(run.resume().EndedBeforeThePoint());
  EXPECT_EQ(run.resume().stage(), EResumeStage::kFailed);
  EXPECT_EQ(run.resume().failure().error2, static_cast<uint32_t>(kNotSameResumeNotReached));
}

// A recorded stream whose server never said so is joined again as a live one; when the server
// plays it from its start again, the file is cut back and skipped to where it was, not
// appended to.
TEST(ResumeState, ARecordingNotAnnouncedAsOneIsNotAppendedAgain) {
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "audio and video" : "audio only");
    const std::vector<SSent> sent = Recording(video, 0);
    ResumeRun run(L"zarn_resume_unannounced_");
    run.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
    run.resume().RejoinLive();
    EXPECT_EQ(run.Send(sent, 0, sent.size()), 0u);
    EXPECT_TRUE(run.resume().replayedFromStart());
    EXPECT_EQ(run.resume().stage(), EResumeStage::kReached);
    EXPECT_TRUE(run.Finish() == Unbroken(sent));
  }
}

// A recording whose codec configuration changes midway, resumed after the change and played
// from the start: both configurations are the file's own.
TEST(ResumeState, AConfigurationChangeInTheFileIsTheSameStream) {
  std::vector<SSent> sent = Recording(true, 0);
  const size_t change = IndexOf(sent, 9, 1000);
  sent.insert(sent.begin() + static_cast<std::ptrdiff_t>(change), SSent{9, 1000, {0x17, 0x00, 0, 0, 0, 1, 2, 9}});
  ResumeRun run(L"zarn_resume_change_");
  run.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
  EXPECT_EQ(run.Cut(), 999);
  EXPECT_TRUE(run.resume().EndedBeforeThePoint());  // as if the seek was refused: from the start
  run.resume().StartReplay();
  EXPECT_EQ(run.Send(sent, 0, sent.size()), 0u);
  EXPECT_EQ(run.resume().stage(), EResumeStage::kReached);
  EXPECT_TRUE(run.Finish() == Unbroken(sent));
}

// Recording() in another codec.
std::vector<SSent> RecordingOf(const SCodecHeads& codec, uint32_t base) {
  std::vector<SSent> sent = {{9, 0, codec.videoConfig}, {8, 0, codec.audioConfig}};
  if (!codec.videoMetadata.empty()) sent.push_back({9, 0, codec.videoMetadata});
  for (uint32_t t = 0; t < 3000; t += 40) {
    sent.push_back({9, base + t, Frame(t % 1000 == 0 ? codec.key : codec.inter, t, 200 + t % 7)});
    sent.push_back({8, base + t + 3, Frame(codec.audio, t + 1, 40)});
  }
  return sent;
}

size_t Heads(const SCodecHeads& codec) { return codec.videoMetadata.empty() ? 2 : 3; }

std::vector<uint8_t> WholeFile(const std::vector<SSent>& sent) {
  ResumeRun whole(L"zarn_codec_whole_");
  whole.Send(sent, 0, sent.size());
  return whole.Finish();
}

// Their keyframes are resume points and their sequence starts codec configuration: a resumed
// download asks for the last keyframe and writes the unbroken file; a live rejoin drops the
// sequence starts and colour information sent again.
TEST(FlvWriterResume, OtherCodecsResumeAtTheirKeyframesAndKeepOneSequenceStart) {
  for (const SCodecHeads& codec : kOtherCodecs) {
    SCOPED_TRACE(codec.name);
    const std::vector<SSent> sent = RecordingOf(codec, 0);
    const std::vector<uint8_t> expected = WholeFile(sent);
    for (bool fromStart : {false, true}) {
      ResumeRun broken(L"zarn_codec_broken_");
      broken.Send(sent, 0, IndexOf(sent, 8, 2443) + 1);
      EXPECT_EQ(broken.Cut(), 999) << "play from just before the keyframe ahead of the last one";
      broken.Send(sent, fromStart ? 0 : IndexOf(sent, 9, 2000), sent.size());
      EXPECT_TRUE(broken.Finish() == expected) << "resumed " << (fromStart ? "from the start" : "at the keyframe");
    }
    const size_t breakAt = IndexOf(sent, 8, 1443) + 1;
    ResumeRun rejoined(L"zarn_codec_rejoin_");
    rejoined.Send(sent, 0, breakAt);
    rejoined.resume().RejoinLive();
    rejoined.Send(sent, 0, Heads(codec));           // the sequence starts again
    rejoined.Send(sent, breakAt - 4, sent.size());  // the last frames again, then on
    EXPECT_TRUE(rejoined.Finish() == expected) << "rejoined";
  }
}

// The timestamps of an FLV file's tags, in order.
std::vector<uint32_t> TagTimestamps(const std::vector<uint8_t>& file) {
  std::vector<uint32_t> timestamps;
  for (size_t at = 13; file.size() >= at + 15;) {
    const uint32_t size = GetU24BE(&file[at + 1]);
    timestamps.push_back(GetU24BE(&file[at + 4]) | (uint32_t(file[at + 7]) << 24));
    at += 15 + size;
  }
  return timestamps;
}

// A live stream joined late: the sequence starts come at 0, the frames 25 s later; the file
// starts at 0 all the same.
TEST(FlvWriterResume, OtherCodecsSequenceStartsDoNotSetTheTimeBase) {
  for (const SCodecHeads& codec : kOtherCodecs) {
    SCOPED_TRACE(codec.name);
    const std::vector<uint32_t> timestamps = TagTimestamps(WholeFile(RecordingOf(codec, 25000)));
    ASSERT_GT(timestamps.size(), 5u);
    EXPECT_EQ(timestamps[1], 0u);
    EXPECT_EQ(timestamps[1 + Heads(codec)], 0u) << "the first frame";
    EXPECT_EQ(timestamps.back(), 2963u);
  }
}

}  // namespace
}  // namespace zarn
