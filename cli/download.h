// What zarnget knows about one download: what was asked for, and the latest the library
// said about it. Owned and changed by the main thread only.
#pragma once

#include "job.h"

#include <cstdint>
#include <string>

namespace zarnget {

enum class Phase { kWaiting, kRunning, kCompleted, kStopped, kFailed };

struct SDownload {
  uint64_t id = 0;             // 0: the library refused to register it
  int32_t registerStatus = 0;  // hrtmp_startDownload's status when refused
  SJob job;                    // as asked for (output already absolute)
  std::wstring output;         // the path the library holds (it may correct it)
  Phase phase = Phase::kWaiting;
  bool startedBeforeStop = true;  // false: removed by a stop before it ever ran

  uint64_t downloadedBytes = 0;    // from the latest progress notification
  float progress = 0;              // the downloader's percentage; 0 or less: not known
  float elapsedTime = 0;           // the downloader's seconds
  float speed = 0;                 // the downloader's bytes per second
  float firstProgress = 0;         // the percentage of the first progress that had one...
  uint64_t firstProgressTick = 0;  // ...and when it came (0: none yet): the pace for the ETA
  uint32_t reconnectAttempt = 0;   // the downloader's reconnect under way, 0 when none is
  uint32_t reconnectAttempts = 0;  // the reconnects it may make
  uint64_t startTick = 0;          // GetTickCount64 at the started notification
  uint64_t endTick = 0;            // GetTickCount64 at the final notification

  bool outputExisted = false;  // -c: the output was there when the download was registered
  std::wstring keptAs;         // -c: where the downloader moves an output it does not continue
  bool continued = false;      // -c: the library said it continues the old output
  bool continueSaid = false;   // -c: the user has been told how it goes on

  uint32_t error1 = 0;  // kFailed
  uint32_t error2 = 0;
  uint64_t settleTick = 0;  // a failure is final (reported) once this time has come
  bool reported = false;    // its summary line has been printed
  uint64_t goneTick = 0;    // when the library was first seen to have forgotten it unreported
  bool vanished = false;    // the library forgot it without a final notification

  bool final() const { return phase == Phase::kCompleted || phase == Phase::kStopped || phase == Phase::kFailed; }
};

}  // namespace zarnget
