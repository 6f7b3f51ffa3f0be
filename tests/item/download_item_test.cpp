// The item's handling of callback-pipe requests and pipe failures, driven directly as the
// server thread would drive it (no downloader process).
#include "item/download_item.h"

#include "ipc/frame.h"
#include "item_test_support.h"
#include "log_capture.h"
#include "logger/log_level.h"
#include "recording_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace qvl::itemtest {
namespace {

using qvl::item::CDownloadItem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passed to the fixture as a template argument, so the item under test carries this id; the tests
// expect it in each notification and through itemLine in each log line.
constexpr uint64_t kId = 42;
using DownloadItemRequests = ItemRequestTest<kId>;

// No run has begun, so the guarded setter has to refuse: it returns false and leaves the state at
// waiting instead of recording a stop.
TEST_F(DownloadItemRequests, FreshItemWaitsAndChangesStateOnlyFromRunning) {
  EXPECT_EQ(item.getState(), HRTMP_STATE_WAITING);
  EXPECT_FALSE(item.setStateIfRunning(HRTMP_STATE_STOPPED));
  EXPECT_EQ(item.getState(), HRTMP_STATE_WAITING);
  EXPECT_EQ(item.getError().error1, 0);
  EXPECT_EQ(item.getError().error2, 0);
}

// The request text and what the item must hold afterwards; a key that the text leaves out is
// expected as 0.
struct ProgressCase {
  std::wstring text;
  uint64_t bytes;
  float progress, elapsedTime, speed;
};

TEST_F(DownloadItemRequests, ProgressReplacesAllFourValuesAndNotifies) {
  // The last text is built with an explicit length, 8 units before the zero, the zero itself and 8
  // after it, 17 in all. Without the length the literal would already be cut at the zero and the
  // case would prove nothing about the item's parsing.
  const ProgressCase cases[] = {
      {L"/downloadedbytes 1048576 /progress 12.5 /time 30 /speed 65536.5", 1048576, 12.5f, 30.0f, 65536.5f},
      {L"-PROGRESS 50", 0, 50.0f, 0, 0},
      {L"/progress -5 /time 4", 0, 0, 4.0f, 0},  // -5 is no value
      {L"/time 4 /progress", 0, 0, 4.0f, 0},     // a key as the last token
      {L"/speed 3", 0, 0, 0, 3.0f},
      {L"", 0, 0, 0, 0},
      {std::wstring(L"/speed 3\0 /time 9", 17), 0, 0, 0, 3.0f},  // the text ends at a zero unit
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Earlier values must not survive a request that leaves a key out.
    ASSERT_TRUE(
        sendRequest(item, qvl::ipc::REQ_TYPE_PROGRESS, L"/downloadedbytes 7 /progress 7 /time 7 /speed 7").answered);
    const SReply reply = sendRequest(item, qvl::ipc::REQ_TYPE_PROGRESS, c.text);
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.type, qvl::ipc::REQ_TYPE_PROGRESS);
    EXPECT_EQ(reply.text, L"ok");
    EXPECT_EQ(item.getDownloadedBytes(), c.bytes);
    EXPECT_EQ(item.getProgress(), c.progress);
    EXPECT_EQ(item.getElapsedTime(), c.elapsedTime);
    EXPECT_EQ(item.getSpeed(), c.speed);
    // The preparing request with the sevens notifies as well, so the newest entry is the one that
    // belongs to this case.
    const SNotification last = callback.notifications().back();
    EXPECT_EQ(last.kind, L"progress");
    EXPECT_EQ(last.id, kId);
    EXPECT_EQ(last.bytes, c.bytes);
    EXPECT_EQ(last.progress, c.progress);
    EXPECT_EQ(last.elapsedTime, c.elapsedTime);
    EXPECT_EQ(last.speed, c.speed);
  }
  // Progress reports alone never count as a start: the item is still waiting after the whole
  // table.
  EXPECT_EQ(item.getState(), HRTMP_STATE_WAITING);
}

TEST_F(DownloadItemRequests, EveryRequestIsTracedWithTypeAndText) {
  sendRequest(item, qvl::ipc::REQ_TYPE_PROGRESS, L"/speed 3");
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelTrace),
              ElementsAre(itemLine(kId, L". Pipe request. Type: 26. Request: /speed 3")));
}

struct ParamCase {
  std::wstring text;
  std::wstring output;  // after the request
  uint32_t param;       // notified
};

// The decision rests on the number after /param. With 1 the output is replaced by whatever /output
// gives, which is empty when the key is missing; with 2, or with no /param (read as 0), the old
// path stays. The callback is told the number in each case.
TEST_F(DownloadItemRequests, ParamChangeReplacesOutputOnlyForParamOne) {
  const std::wstring old = L"C:\\old.flv";
  const ParamCase cases[] = {
      {L"/param 1 /output \"C:\\new dir\\file.flv\"", L"C:\\new dir\\file.flv", 1},
      {L"/param 1", L"", 1},
      {L"/param 2 /output x", old, 2},
      {L"/output x", old, 0},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The cases share one item, so the old path is put back first; otherwise the empty output left
    // by the second case would be taken for the starting value of the third.
    item.setOutput(old);
    CLogCapture::Clear();
    const SReply reply = sendRequest(item, qvl::ipc::REQ_TYPE_PARAM, c.text);
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.type, qvl::ipc::REQ_TYPE_PARAM);
    EXPECT_EQ(reply.text, L"ok");
    EXPECT_EQ(item.getOutput(), c.output);
    EXPECT_EQ(callback.notifications().back().kind, L"param");
    EXPECT_EQ(callback.notifications().back().first, c.param);
    const auto traces = CLogCapture::Texts(qvl::logger::kLevelTrace);
    const std::wstring changed = itemLine(kId, L". Output has been changed: '" + c.output + L"'.");
    // The exact line is counted, not the whole list compared, because the trace of the request
    // itself is in the same list.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), changed), c.param == 1 ? 1 : 0);
  }
}

TEST_F(DownloadItemRequests, TypesWithoutMeaningAreAnsweredWithTheirOwnType) {
  // The text carries keys that other types act on. Progress and error1 staying 0 below shows that
  // the type is looked at before the keys.
  for (uint16_t type : {22, 23, 24, 5}) {
    const SReply reply = sendRequest(item, type, L"/progress 5 /error1 3");
    EXPECT_TRUE(reply.answered) << type;
    EXPECT_EQ(reply.type, type);
    EXPECT_EQ(reply.text, L"ok");
  }
  EXPECT_THAT(callback.notifications(), IsEmpty());
  EXPECT_EQ(item.getState(), HRTMP_STATE_WAITING);
  EXPECT_EQ(item.getProgress(), 0.0f);
  EXPECT_EQ(item.getError().error1, 0);
}

TEST_F(DownloadItemRequests, ErrorRequestStoresItsRecordEvenWhenNotRunning) {
  const SReply reply = sendRequest(item, qvl::ipc::REQ_TYPE_ERROR, L"/error1 7 /error2 9");
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.type, qvl::ipc::REQ_TYPE_ERROR);
  EXPECT_EQ(item.getError().error1, 7);
  EXPECT_EQ(item.getError().error2, 9);
  EXPECT_EQ(item.getState(), HRTMP_STATE_WAITING);  // only a running download becomes 80
}

// One way to end an item, with the state and error record it must leave behind. These are checked
// right after the cause, and again after the later events have been ignored.
struct StopCause {
  const char* name;
  std::function<void(CDownloadItem&)> raise;
  int state;
  int32_t error1, error2;
};

// Whatever ends the run first decides: afterwards requests get no answer and change
// nothing, and pipe failures are ignored without a log line.
TEST_F(DownloadItemRequests, NothingIsAnsweredOrChangedAfterTheStopSignal) {
  // These items were never run, which explains the states: a completion is taken even while
  // waiting, whereas a reported stop or error changes the state only of a running item and so
  // leaves it waiting. The error still stores its 7 and 9.
  const StopCause causes[] = {
      {"completed", [](CDownloadItem& i) { sendRequest(i, qvl::ipc::REQ_TYPE_COMPLETED, L""); }, HRTMP_STATE_COMPLETED,
       0, 0},
      {"stopped", [](CDownloadItem& i) { sendRequest(i, qvl::ipc::REQ_TYPE_STOPPED, L""); }, HRTMP_STATE_WAITING, 0, 0},
      {"error", [](CDownloadItem& i) { sendRequest(i, qvl::ipc::REQ_TYPE_ERROR, L"/error1 7 /error2 9"); },
       HRTMP_STATE_WAITING, 7, 9},
      {"read failure", [](CDownloadItem& i) { i.onPipeReadFailed(1, ERROR_BROKEN_PIPE); }, HRTMP_STATE_FAILED,
       HRTMP_E_PIPE_READ, ERROR_BROKEN_PIPE},
      // Not connected to a downloader, so the stop is not delivered, yet the item stops.
      {"host stop", [](CDownloadItem& i) { EXPECT_EQ(i.stop(), HRTMP_E_STOP_NOT_DELIVERED); }, HRTMP_STATE_STOPPED, 0,
       0},
  };
  for (const StopCause& cause : causes) {
    SCOPED_TRACE(cause.name);
    CRecordingCallback events;
    // Each cause needs an item of its own, because an item that has received its stop signal does
    // not answer again.
    CDownloadItem stopped(kId);
    stopped.setDownloadCallback(&events);
    cause.raise(stopped);
    ASSERT_EQ(stopped.getState(), cause.state);
    // Drops the lines written by the cause itself, such as the error line of the read failure, so
    // that the empty log expected at the end speaks for the later events alone.
    CLogCapture::Clear();

    for (uint16_t type : {qvl::ipc::REQ_TYPE_PROGRESS, qvl::ipc::REQ_TYPE_COMPLETED, qvl::ipc::REQ_TYPE_ERROR,
                          qvl::ipc::REQ_TYPE_PARAM, uint16_t{22}}) {
      SReply reply;
      // Marker values: a refused request must leave both reply arguments as the caller set them,
      // not merely return false.
      reply.type = 77;
      reply.text = L"untouched";
      EXPECT_FALSE(stopped.onPipeRequest(1, type, L"/progress 5 /error1 1 /error2 2 /param 1", reply.type, reply.text))
          << type;
      EXPECT_EQ(reply.type, 77);
      EXPECT_EQ(reply.text, L"untouched");
    }
    // Error 5 differs from the recorded values of every cause, so a late failure that overwrote
    // the record would show in error2.
    stopped.onPipeReadFailed(1, 5);
    stopped.onPipeWriteFailed(1, 5);
    stopped.onPipeConnectFailed(1, 5);
    EXPECT_EQ(stopped.stop(), 0u);  // a second stop does nothing

    EXPECT_EQ(stopped.getState(), cause.state);
    EXPECT_EQ(stopped.getError().error1, cause.error1);
    EXPECT_EQ(stopped.getError().error2, cause.error2);
    EXPECT_EQ(stopped.getProgress(), 0.0f);
    // The recorder was attached before the cause was raised, so this also covers the cause: none
    // of these endings notifies the host outside a run.
    EXPECT_THAT(events.notifications(), IsEmpty());
    EXPECT_THAT(CLogCapture::Lines(), IsEmpty());
  }
}

// Pairs a failure handler, held as a member pointer, with the error1 code and the log text it must
// produce.
struct FailureCase {
  const char* name;
  void (CDownloadItem::*operation)(uint32_t, DWORD);
  int32_t code;
  const wchar_t* message;
};

TEST_F(DownloadItemRequests, PipeFailuresFailTheDownloadWithTheirCodeAndLogIt) {
  const FailureCase cases[] = {
      {"connect", &CDownloadItem::onPipeConnectFailed, HRTMP_E_PIPE_CONNECT, L". Failed to connect with pipe. Error: "},
      {"read", &CDownloadItem::onPipeReadFailed, HRTMP_E_PIPE_READ, L". Failed to read from pipe. Error: "},
      {"write", &CDownloadItem::onPipeWriteFailed, HRTMP_E_PIPE_WRITE, L". Failed to write into pipe. Error: "},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLogCapture::Clear();
    // A new item per handler, since the first failure ends an item and the next one would be
    // ignored.
    CDownloadItem fresh(kId);
    (fresh.*c.operation)(1, 3000000000u);  // an unsigned error beyond the int range
    EXPECT_EQ(fresh.getState(), HRTMP_STATE_FAILED);
    EXPECT_EQ(fresh.getError().error1, c.code);
    // Compared as unsigned because 3000000000 is above INT32_MAX; read as a signed 32-bit number
    // the same bits give -1294967296. The log line must show the unsigned form.
    EXPECT_EQ(static_cast<uint32_t>(fresh.getError().error2), 3000000000u);
    EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError),
                ElementsAre(itemLine(kId, std::wstring(c.message) + L"3000000000")));
    // A pipe failure also raises the stop signal, hence no answer to a later request.
    EXPECT_FALSE(sendRequest(fresh, qvl::ipc::REQ_TYPE_PROGRESS, L"/progress 5").answered);
  }
}

// Unlike the pipe failures, a rejected client does not end the download: an error line is written,
// but the error record stays 0 and the host is not notified, so progress is the only kind
// recorded.
TEST_F(DownloadItemRequests, RejectedPipeClientIsLoggedWithItsProcessAndChangesNothing) {
  item.onPipeClientRejected(1, 4242);
  const std::wstring text = L". Rejected a 'callbacks' pipe client that is not the downloader. Process: 4242";
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError), ElementsAre(itemLine(kId, text)));
  EXPECT_EQ(item.getError().error1, 0);
  EXPECT_TRUE(sendRequest(item, qvl::ipc::REQ_TYPE_PROGRESS, L"/progress 5").answered);  // still served
  EXPECT_THAT(callback.kinds(), ElementsAre(L"progress"));
}

// Both calls return 0, so the return value cannot tell them apart. A null command is dropped
// silently, while a real one without a command pipe leaves an error line; the empty log is
// therefore checked between the two.
TEST_F(DownloadItemRequests, CustomCommandWithoutConnectionIsLoggedAndReturnsZero) {
  EXPECT_EQ(item.sendCustomCommand(nullptr), 0u);
  EXPECT_THAT(CLogCapture::Lines(), IsEmpty());
  EXPECT_EQ(item.sendCustomCommand(L"/volume 5"), 0u);
  EXPECT_THAT(CLogCapture::Texts(qvl::logger::kLevelError),
              ElementsAre(itemLine(kId, L". Failed to send custom cmd. Error: 10")));
}

}  // namespace
}  // namespace qvl::itemtest
