/*
 * Each delivery takes the lock twice: once to count and copy the enabled appenders, then, after
 * calling them unlocked, to sweep the map and lower the counts.
 */
#include "logger/log_appenders.h"

#include <vector>

namespace qvl::logger {

CLogAppenders::~CLogAppenders() { Clear(); }

void CLogAppenders::RemoveUnusedLocked(Map& map) {
  for (auto it = map.begin(); it != map.end();) {
    if (!it->second.enabled && it->second.usage == 0) {
      delete it->first;
      // Erasing by iterator never dereferences the key, so the pointer just deleted is not
      // touched.
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

void CLogAppenders::AddAppender(CLogAppender* appender) {
  if (appender == nullptr) return;
  appenders_.update([appender](Map& map) {
    RemoveUnusedLocked(map);
    // An existing entry keeps its usage count here, so adding an appender again during a delivery
    // does not lose that delivery's hold.
    auto inserted = map.try_emplace(appender);
    inserted.first->second.enabled = true;
  });
}

void CLogAppenders::AppendToAll(const SLogLine& line) {
  std::vector<CLogAppender*> targets;
  appenders_.update([&targets](Map& map) {
    for (auto& [appender, option] : map) {
      if (!option.enabled) continue;
      ++option.usage;
      targets.push_back(appender);
    }
  });
  for (CLogAppender* appender : targets) {
    appender->Append(line.time, line.processId, line.threadId, line.level, line.tag.c_str(), line.text.c_str());
  }
  appenders_.update([&targets](Map& map) {
    // Sweeping before the counts drop means an entry disabled during this delivery stays until a
    // later sweep.
    RemoveUnusedLocked(map);
    for (CLogAppender* appender : targets) {
      auto it = map.find(appender);
      if (it != map.end() && it->second.usage != 0) --it->second.usage;
    }
  });
}

void CLogAppenders::Clear() {
  appenders_.update([](Map& map) {
    for (auto& entry : map) delete entry.first;
    map.clear();
  });
}

}  // namespace qvl::logger
