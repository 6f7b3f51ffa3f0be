// CDownloadItem: one download while it runs.
//
// Owner: the engine holds it by shared_ptr in its running table; stop operations take extra
// copies while they wait. Threads: run() on the engine's run task; the IServerPipeCallback
// operations on the callback pipe's server thread; stop(), sendCustomCommand() and the
// getters on host threads. Every value has a lock of its own and no code holds two of them;
// callbacks into the engine are made with no item lock held.
#pragma once

#include "ipc/client_pipe.h"
#include "ipc/server_pipe.h"
#include "sys/config.h"
#include "sys/safe_data.h"
#include "sys/unique_handle.h"
#include "zarnlib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvl::item {

class CDownloadItem : public qvl::ipc::IServerPipeCallback {
 public:
  // The longest the run waits, after its own "/stop", for the downloader to end.
  static constexpr DWORD kStopPauseMs = 500;

  // preLaunchWaitMs: how long the run waits before it starts the downloader (the engine's
  // PreLaunchWait setting); a stop within it starts no downloader.
  explicit CDownloadItem(uint64_t id, DWORD preLaunchWaitMs = qvl::sys::kDefaultPreLaunchWaitMs);
  // With the stop event made by the caller (null when it could not be made: the run then
  // fails as a launch failure), and another stop pause (tests that must not race it).
  CDownloadItem(uint64_t id, qvl::sys::UniqueHandle stopEvent, DWORD stopPauseMs = kStopPauseMs,
                DWORD preLaunchWaitMs = qvl::sys::kDefaultPreLaunchWaitMs);
  ~CDownloadItem() override;
  CDownloadItem(const CDownloadItem&) = delete;
  CDownloadItem& operator=(const CDownloadItem&) = delete;

  // Set by the engine before run(); not owned.
  void setDownloadCallback(hrtmp::IDownloadCallback* callback);
  void setSendRtmpCallback(hrtmp::ISendRtmpPacketCallback* callback);

  // Runs the download to its end and always ends with one final notification. 0, 820, 821
  // or 822 (also when the item has no stop event).
  uint32_t run(const std::wstring& url, const std::wstring& title, const std::wstring& output, int32_t format);
  // 0, or 803 when the stop command did not reach the downloader.
  uint32_t stop();
  // Always 0; failures are logged.
  uint32_t sendCustomCommand(const wchar_t* command);

  uint64_t id() const { return id_; }
  int getState() const;
  bool setStateIfRunning(int state);
  void setError(hrtmp::SError error);
  hrtmp::SError getError() const;
  void setDownloadedBytes(uint64_t bytes);
  uint64_t getDownloadedBytes() const;
  float getProgress() const;
  float getElapsedTime() const;
  float getSpeed() const;
  std::wstring getOutput() const;
  void setOutput(const std::wstring& output);

  // IServerPipeCallback, on the server thread.
  bool onPipeRequest(uint32_t connection, uint16_t type, const std::wstring& request, uint16_t& replyType,
                     std::wstring& replyText) override;
  void onPipeConnectFailed(uint32_t connection, DWORD error) override;
  void onPipeReadFailed(uint32_t connection, DWORD error) override;
  void onPipeWriteFailed(uint32_t connection, DWORD error) override;
  // Logged only: the server goes on waiting for the downloader.
  void onPipeClientRejected(uint32_t connection, DWORD processId) override;

 protected:
  // The run's final wait on the stop event and the downloader's process, as
  // WaitForMultipleObjects answers it. Virtual only so that a test can make it fail.
  virtual DWORD waitForStopOrDownloaderEnd(HANDLE stopEvent, HANDLE process) const;

 private:
  // Raises the stop signal: the flag first, then the event.
  void raiseStopSignal();
  bool isStopRequested() const;
  // Waits up to timeoutMs for the stop event; false on time-out and when there is no event.
  bool waitForStopEvent(DWORD timeoutMs) const;
  // The run's own stop: "/stop" (status ignored), then up to the stop pause for the downloader
  // to end. A downloader whose command pipe is not up yet gets "/stop" as soon as it appears
  // within the pause.
  void sendStopAndWait();
  // One connect attempt to the downloader's command pipe; 0 when connected.
  DWORD connectCommandPipe();
  // Waits out the pre-launch pause, launches the downloader and connects to its command pipe;
  // a stop seen meanwhile ends it early. Returns the run result: 0, 821 or 822.
  uint32_t startDownloader();
  // Waits for the stop signal or the downloader's end and settles the state.
  void waitForEnd();
  void notifyRunEnd();
  // The shared body of the three pipe-failure operations.
  void failPipe(int32_t code, const wchar_t* message, DWORD error);
  void handleProgress(const std::wstring& request);
  void handleParam(const std::wstring& request);
  void handleError(const std::wstring& request);

  // Stop signal; see above.
  qvl::sync::CSafeData<bool> stopRequested_{false};
  qvl::sys::UniqueHandle stopEvent_;  // null when it could not be created: run() then fails at once
  // Set by stop() before it sends "/stop", so that the downloader's reaction to it is not
  // taken for a failure; never cleared (the stop signal follows it).
  qvl::sync::CSafeData<bool> hostStopping_{false};
  // The host's send-RTMP answers; used only on the server thread.
  std::vector<uint8_t> rtmpResponse_;
  qvl::sync::CSafeData<hrtmp::SError> error_{hrtmp::SError{0, 0}};
  const uint64_t id_;
  // The downloader; written by run(), read by the destructor after run() has returned.
  qvl::sys::UniqueHandle process_;
  DWORD processId_ = 0;
  std::wstring commandPipeName_;  // written by run() before the launch; used on the run thread
  const DWORD stopPauseMs_;
  const DWORD preLaunchWaitMs_;
  // Connected by run(); used by run(), stop() and sendCustomCommand(), which it serialises.
  // Held by pointer so that the destructor can close it before it stops the server.
  std::unique_ptr<qvl::ipc::CClientPipe> commandPipe_;
  qvl::ipc::CServerPipe callbackPipe_;
  // Set before run(); not owned.
  hrtmp::IDownloadCallback* downloadCallback_ = nullptr;
  hrtmp::ISendRtmpPacketCallback* sendRtmpCallback_ = nullptr;
  qvl::sync::CSafeData<int> state_{HRTMP_STATE_WAITING};
  qvl::sync::CSafeData<uint64_t> downloadedBytes_{0};
  qvl::sync::CSafeData<float> progress_{0.0f};
  qvl::sync::CSafeData<float> elapsedTime_{0.0f};
  qvl::sync::CSafeData<float> speed_{0.0f};
  qvl::sync::CSafeData<std::wstring> url_;
  qvl::sync::CSafeData<std::wstring> title_;
  qvl::sync::CSafeData<std::wstring> output_;
  qvl::sync::CSafeData<int32_t> format_{0};
};

}  // namespace qvl::item
