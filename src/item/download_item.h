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
#include "zarnlib.h"

#include <cstdint>
#include <string>

namespace qvl::item {

class CDownloadItem : public qvl::ipc::IServerPipeCallback {
 public:
  explicit CDownloadItem(uint64_t id);
  ~CDownloadItem() override;
  CDownloadItem(const CDownloadItem&) = delete;
  CDownloadItem& operator=(const CDownloadItem&) = delete;

  // Set by the engine before run(); not owned.
  void setDownloadCallback(hrtmp::IDownloadCallback* callback);
  void setSendRtmpCallback(hrtmp::ISendRtmpPacketCallback* callback);

  // Runs the download to its end. 0, 820, 821 or 822.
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

 private:
  const uint64_t id_;
  // The item's fields are added by its implementation.
};

}  // namespace qvl::item
