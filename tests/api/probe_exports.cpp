// Test-only exports of zarnlib_probe.dll: the library's own code and exports plus a way for a
// host program to put any notification into the engine's queue and to make the engine's
// send-RTMP call, so that a host can check every callback slot across the DLL boundary,
// including the two notification types nothing in the library raises.
#include "api/library.h"
#include "zarnlib.h"

extern "C" {

int32_t __cdecl zarnprobe_queueEvent(uint64_t id, uint32_t type, uint64_t downloadedBytes, float progress,
                                     float elapsedTime, float speed, uint32_t error1, uint32_t error2, uint32_t param) {
  qvl::engine::CDownloadEngine* engine = qvl::api::GetEngine();
  if (engine == nullptr) return HRTMP_E_NO_ENGINE;
  qvl::engine::EngineEvent event;
  event.id = id;
  event.type = type;
  event.downloadedBytes = downloadedBytes;
  event.progress = progress;
  event.elapsedTime = elapsedTime;
  event.speed = speed;
  event.error1 = error1;
  event.error2 = error2;
  event.param = param;
  return engine->queueEvent(event);
}

int32_t __cdecl zarnprobe_sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                         uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) {
  qvl::engine::CDownloadEngine* engine = qvl::api::GetEngine();
  if (engine == nullptr) return HRTMP_E_NO_ENGINE;
  return engine->sendRtmpPacket(response, id, socket, packetType, packetSize, packetData, responseCapacity);
}

}  // extern "C"
