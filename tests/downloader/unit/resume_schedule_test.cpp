// Both writers behind the resume state, driven by break schedules: a recorded download whose
// connections break where a schedule says, resumed as the download resumes it, must end with
// the file an unbroken download writes; one whose reconnects all fail keeps everything it
// had. Every break asks the server for what the same break asks for in an unbroken download.
#include "base/byte_order.h"
#include "flv/flv_writer.h"
#include "media/resume_state.h"
#include "memory_sink.h"
#include "mp4/mp4_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zarn {
namespace {

struct SMessage {
  uint8_t type;
  uint32_t timestamp;
  std::vector<uint8_t> data;
  bool keyframe;
};

// An H.264 configuration with a real SPS (1280x720), so that the MP4 writer takes it.
std::vector<uint8_t> AvcConfig() {
  const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1f, 0xac, 0xd9, 0x40, 0x50, 0x05, 0xbb, 0x01, 0x10, 0x00,
                                    0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x83, 0x19, 0x60};
  std::vector<uint8_t> tag = {0x17, 0x00, 0, 0, 0, 1, sps[1], sps[2], 0x1f, 0xFF, 0xE1, 0, uint8_t(sps.size())};
  tag.insert(tag.end(), sps.begin(), sps.end());
  tag.insert(tag.end(), {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB});
  return tag;
}

// A recording as nginx sends it: configuration at 0, video every 40 ms with a keyframe every
// 400 ms, AAC every 23 ms, 3 s in all (audio only: no video).
std::vector<SMessage> Recording(bool video) {
  std::vector<SMessage> sent;
  if (video) sent.push_back({9, 0, AvcConfig(), false});
  sent.push_back({8, 0, {0xAF, 0x00, 0x12, 0x10}, false});
  uint32_t audioTime = 0;
  for (uint32_t i = 0; i < 75; ++i) {
    if (video) {
      std::vector<uint8_t> frame = {uint8_t(i % 10 == 0 ? 0x17 : 0x27), 0x01, 0, 0, 0};
      frame.resize(5 + 300 + i % 7, uint8_t(i));
      sent.push_back({9, i * 40, frame, i % 10 == 0});
    }
    for (; audioTime <= i * 40; audioTime += 23) {
      std::vector<uint8_t> frame = {0xAF, 0x01};
      frame.resize(2 + 30, uint8_t(audioTime));
      sent.push_back({8, audioTime, frame, !video});
    }
  }
  return sent;
}

// Where a server starts when asked to play from a time: at the last keyframe not after it
// (audio only: the last message not after it), after the configuration.
size_t SeekStart(const std::vector<SMessage>& sent, int64_t from) {
  size_t start = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].keyframe && sent[i].timestamp <= from) start = i;
  }
  return start;
}

struct SFlv {
  static std::unique_ptr<IMediaWriter> Make(IByteSink& sink) {
    return std::unique_ptr<IMediaWriter>(new CFlvWriter(sink));
  }
};
struct SMp4 {
  static std::unique_ptr<IMediaWriter> Make(IByteSink& sink) {
    return std::unique_ptr<IMediaWriter>(new CMp4Writer(sink, "t"));
  }
};

// One download: a writer, the resume state in front of it, and what went through the gate.
template <typename TWriter>
class CRun {
 public:
  CRun() : writer_(TWriter::Make(sink_)), resume_(*writer_) {}

  // Sends sent[from, to): stops at a message the resume state ends the session on, or after
  // `limit` messages. Returns what the last one gave.
  uint32_t Send(const std::vector<SMessage>& sent, size_t from, size_t to, size_t limit = SIZE_MAX) {
    for (size_t i = from; i < to && i < sent.size() && i - from < limit; ++i) {
      const uint32_t result =
          resume_.WriteMedia(sent[i].type, sent[i].timestamp, sent[i].data.data(), uint32_t(sent[i].data.size()));
      if (result != 0) return result;
      if (!resume_.skipping()) written_ = i + 1;
    }
    return 0;
  }
  int64_t Break() {
    int64_t playFrom = 0;
    EXPECT_EQ(resume_.ResumeRecorded(playFrom), 0u);
    return playFrom;
  }
  std::vector<uint8_t> Finish() {
    EXPECT_EQ(writer_->Finish(), 0u);
    return sink_.bytes;
  }
  CResumeState& resume() { return resume_; }
  // The stream up to here is in the file (the last message that passed the gate).
  size_t written() const { return written_; }

 private:
  CMemorySink sink_;
  std::unique_ptr<IMediaWriter> writer_;
  CResumeState resume_;
  size_t written_ = 0;
};

// What an unbroken download of sent[0, count) writes, and where it asks to play from when it
// breaks there.
template <typename TWriter>
std::vector<uint8_t> Prefix(const std::vector<SMessage>& sent, size_t count, int64_t* playFrom = nullptr) {
  CRun<TWriter> run;
  run.Send(sent, 0, count);
  if (playFrom != nullptr) {
    CRun<TWriter> broken;
    broken.Send(sent, 0, count);
    *playFrom = broken.Break();
  }
  return run.Finish();
}

// A connection of a schedule: the messages it delivers before it breaks (kAll: to the end;
// 0: refused, nothing comes).
constexpr size_t kAll = SIZE_MAX;

struct SSchedule {
  const char* name;
  std::vector<size_t> connections;
};

template <typename TWriter>
class ResumeSchedule : public ::testing::Test {};
using Writers = ::testing::Types<SFlv, SMp4>;
TYPED_TEST_SUITE(ResumeSchedule, Writers);

TYPED_TEST(ResumeSchedule, EveryScheduleEndsWithTheUnbrokenFile) {
  const SSchedule schedules[] = {
      {"midway, then again before the resume point", {80, 8, kAll}},
      {"midway, then twice again while skipping", {80, 3, 5, kAll}},
      {"twice within one keyframe interval", {80, 60, kAll}},
      {"a failed reconnect between breaks", {80, 0, 0, 70, 0, kAll}},
      {"in the first fragment", {12, kAll}},
      {"before any keyframe interval ended, twice", {4, 3, kAll}},
      {"on every connection", {70, 70, 70, 70, 70, 70, 70, kAll}},
  };
  for (const bool video : {true, false}) {
    const std::vector<SMessage> sent = Recording(video);
    const std::vector<uint8_t> unbroken = Prefix<TypeParam>(sent, sent.size());
    for (const SSchedule& schedule : schedules) {
      SCOPED_TRACE(std::string(schedule.name) + (video ? ", audio and video" : ", audio only"));
      CRun<TypeParam> run;
      int64_t playFrom = -1;
      for (size_t c = 0; c < schedule.connections.size(); ++c) {
        const size_t limit = schedule.connections[c];
        if (limit != 0) {
          // A seek: the configuration first, then from where the server lands.
          uint32_t result = playFrom < 0 ? 0 : run.Send(sent, 0, video ? 2 : 1);
          if (result == 0) result = run.Send(sent, playFrom < 0 ? 0 : SeekStart(sent, playFrom), sent.size(), limit);
          ASSERT_EQ(result, 0u) << "connection " << c;
        }
        if (limit == kAll) break;
        playFrom = run.Break();
        int64_t expected = 0;
        Prefix<TypeParam>(sent, run.written(), &expected);
        EXPECT_EQ(playFrom, expected) << "break " << c << " asks for what an unbroken download broken there asks";
      }
      EXPECT_EQ(run.resume().stage(), EResumeStage::kReached);
      EXPECT_TRUE(run.Finish() == unbroken) << "the file differs from the unbroken one";
    }
  }
}

// No reconnect succeeds: what the file held at the break stays, all of it.
TYPED_TEST(ResumeSchedule, AReconnectThatNeverSucceedsKeepsEverything) {
  const std::vector<SMessage> sent = Recording(true);
  for (const size_t breakAt : {size_t{100}, size_t{150}}) {
    SCOPED_TRACE(breakAt);
    CRun<TypeParam> run;
    run.Send(sent, 0, breakAt);
    const int64_t playFrom = run.Break();
    // The server sends the configuration and a little of what the file holds, then breaks.
    run.Send(sent, 0, 2);
    run.Send(sent, SeekStart(sent, playFrom), sent.size(), 3);
    EXPECT_TRUE(run.resume().skipping());
    run.Break();
    EXPECT_TRUE(run.Finish() == Prefix<TypeParam>(sent, breakAt)) << "the file kept all it had";
  }
}

}  // namespace
}  // namespace zarn
