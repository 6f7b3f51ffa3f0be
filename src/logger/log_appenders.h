// The sender's set of appenders. Owns the appenders in it.
//
// Any logging thread calls AppendToAll; AddAppender and Clear run on the configuring thread.
// The map is guarded by its CSafeData lock, which is held only while the map is walked or
// changed: appenders are called outside it, and an entry's usage count keeps its appender
// alive while a delivery to it is in progress.
#pragma once

#include "logger/log_appender.h"
#include "logger/log_line.h"
#include "sys/safe_data.h"

#include <cstdint>
#include <map>

namespace qvl::logger {

class CLogAppenders {
 public:
  struct _TAppenderOpt {
    uint64_t usage = 0;    // deliveries to the appender in progress
    bool enabled = false;  // the appender receives lines
  };

  CLogAppenders() = default;
  virtual ~CLogAppenders();
  CLogAppenders(const CLogAppenders&) = delete;
  CLogAppenders& operator=(const CLogAppenders&) = delete;

  // Takes ownership of appender (null is ignored); adding one already in the set enables it.
  void AddAppender(CLogAppender* appender);
  // Hands line to every enabled appender in pointer order, without holding the lock.
  void AppendToAll(const SLogLine& line);
  // Deletes every appender. No delivery may be in progress (the sender calls it when no
  // record is alive).
  void Clear();

 private:
  using Map = std::map<CLogAppender*, _TAppenderOpt>;
  static void RemoveUnusedLocked(Map& map);

  qvl::sync::CSafeData<Map> appenders_;
};

}  // namespace qvl::logger
