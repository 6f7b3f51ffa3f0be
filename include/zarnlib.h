/*
 * zarnlib.h - the public interface of zarnlib.dll.
 *
 * zarnlib downloads RTMP streams into files. For each running download it starts the
 * downloader zarn.exe and follows it; the host registers downloads, queries them and hears
 * back through a callback object or eight plain functions.
 *
 * Calling order: load the library; optionally register callbacks; hrtmp_start(); use the
 * download functions; hrtmp_stop(); unload. Every function is __cdecl and returns a status
 * code (HRTMP_OK and the HRTMP_E_ codes below). Strings are NUL-terminated UTF-16.
 *
 * Threads: notifications arrive on one library thread, one at a time, in order, never while
 * the library holds a lock, so a notification may call the query functions (a download's
 * record is gone by the time its completed, stopped or failed notification arrives: the
 * queries then give HRTMP_E_NOT_FOUND). hrtmp_stop() waits for that thread: called from
 * inside a notification or sendRtmpPacket it returns HRTMP_E_NOT_SUPPORTED at once and the
 * engine keeps running; so do stop-all and a download's own stop inside its sendRtmpPacket.
 * Any number of host threads may call the exported functions at the same time.
 *
 * Notifications wait in a queue while the host is slow or has registered nothing yet: a
 * download's end (completed, stopped, failed) is never dropped; a progress notification
 * replaces the download's earlier one that has not been delivered yet; the others are
 * dropped once 50000 of them wait.
 * The guide for host developers is docs/host-guide.md.
 *
 * The header works with mingw and with the Microsoft compiler: the callback interfaces have
 * the same vtable layout (slot 0 the destructor, then the operations in order) and __cdecl
 * operations in both.
 *
 * x86 and x64: the one header serves the 32-bit and the 64-bit zarnlib.dll (the win32 and
 * win64 bundles); a host includes it unchanged and links the library of its own architecture.
 * On x64 there is one calling convention, which __cdecl names there as well; pointers (and so
 * the callback objects' vtable slots and the function pointers) are 64 bits wide; every other
 * type keeps its width (identifiers uint64_t, counts, lengths and codes 32 bits), and the slot
 * order and the argument lists are the same. Either library drives a zarn.exe of either
 * architecture.
 */
#ifndef ZARNLIB_H
#define ZARNLIB_H

#include <stdint.h>
#include <wchar.h>

/* Status codes of the exported functions. */
#define HRTMP_OK 0
#define HRTMP_E_INVALID_ARG 2          /* a required pointer is null or a required string empty */
#define HRTMP_E_BAD_FORMAT 3           /* hrtmp_startDownload: the format names no container */
#define HRTMP_E_BAD_OPTION 6           /* hrtmp_startDownload: an option after the URL is unknown or malformed */
#define HRTMP_E_NOT_SUPPORTED 4        /* pausing and resuming; a stop on the thread it would wait for */
#define HRTMP_E_LIMIT 5                /* 10000 downloads are already registered */
#define HRTMP_E_BUFFER_TOO_SMALL 7     /* the needed capacity was stored in the length argument */
#define HRTMP_E_NOT_FOUND 90           /* no such download (or index, or running item) */
#define HRTMP_E_NOT_STARTED 100        /* hrtmp_start not called, or hrtmp_stop called since */
#define HRTMP_E_NO_ENGINE 101          /* the engine could not be created when the library loaded */
#define HRTMP_E_STOP_NOT_DELIVERED 803 /* the downloader did not get the stop; stopped all the same */

/* error1 values of onDownloadFailed that come from the library itself. Any other error1 is
 * the downloader's own code. A run that failed to start also reports (820..822, 200). */
#define HRTMP_E_UNSPECIFIED 8
/* Not an error1 value: the launch status behind HRTMP_E_LAUNCH when zarn.exe is missing (it
 * is logged, the host sees 822). */
#define HRTMP_E_EXE_NOT_FOUND 72
#define HRTMP_E_PIPE_WRITE 800
#define HRTMP_E_PIPE_READ 801
#define HRTMP_E_PIPE_CONNECT 802
#define HRTMP_E_CALLBACK_PIPE 820
#define HRTMP_E_COMMAND_PIPE 821
#define HRTMP_E_LAUNCH 822
#define HRTMP_E_DOWNLOADER_EXITED 823
#define HRTMP_ENGINE_ERROR_DETAIL 200 /* error2 of the library's second failure report */

/* Download states (hrtmp_getDownloadState). */
#define HRTMP_STATE_WAITING 20
#define HRTMP_STATE_RUNNING 30
#define HRTMP_STATE_COMPLETED 40
#define HRTMP_STATE_STOPPED 70
#define HRTMP_STATE_FAILED 80

/* The numbers of the notifications, as the guide and the log name them (the notification
 * itself is the callback operation or plain function of its kind). */
#define HRTMP_EVENT_PARAM_CHANGED 2 /* onDownloadParamChanged */
#define HRTMP_EVENT_STARTED 22      /* onDownloadStarted */
#define HRTMP_EVENT_23 23           /* onDownloadEvent23: never raised */
#define HRTMP_EVENT_24 24           /* onDownloadEvent24: never raised */
#define HRTMP_EVENT_FAILED 25       /* onDownloadFailed */
#define HRTMP_EVENT_PROGRESS 26     /* onDownloadProgress */
#define HRTMP_EVENT_STOPPED 27      /* onDownloadStopped */
#define HRTMP_EVENT_COMPLETED 28    /* onDownloadCompleted */

/* Parameter numbers of onDownloadParamChanged. */
#define HRTMP_PARAM_OUTPUT 1
/* The downloader lost the stream and is reconnecting: the parameter is HRTMP_PARAM_RECONNECT
   + attempt * 256 + attempts (reconnect `attempt` of `attempts`, each 1 to 100); the bare
   HRTMP_PARAM_RECONNECT says the stream came back. */
#define HRTMP_PARAM_RECONNECT 0x10000
/* The download continues an output that a resume=1 download left (the URL option resume=1):
   the parameter is HRTMP_PARAM_CONTINUED + the whole seconds of media it already held (at
   most 0xFFFFFF). Progress then counts over the whole file. */
#define HRTMP_PARAM_CONTINUED 0x1000000
/* A download that continued such an output ended holding less media than the old file (a write
   failed, or the stream broke again before it was past the old end): the old file stays beside
   the output as NAME.partial.EXT. Sent once, before the download's end. */
#define HRTMP_PARAM_COPY_KEPT 0x2000000

#ifdef __cplusplus
namespace hrtmp {

/* The error a download ended with: error1 the kind, error2 the detail; {0, 0} is none. */
struct SError {
  int32_t error1;
  int32_t error2;
};

/* The Microsoft ABI gives a virtual destructor one vtable slot, the Itanium ABI (mingw) two.
 * To keep slot 0 for the destructor under both, mingw builds declare a one-slot stand-in and
 * a protected destructor. The library never calls slot 0. */
#if defined(_MSC_VER)
#define HRTMP_INTERFACE_SLOT0(Name) \
 public:                            \
  virtual ~Name() {}
#else
#define HRTMP_INTERFACE_SLOT0(Name)        \
 public:                                   \
  virtual void __cdecl destructorSlot() {} \
                                           \
 protected:                                \
  ~Name() {}                               \
                                           \
 public:
#endif

/* Download notifications. Every operation runs on the library's notification thread. */
class IDownloadCallback {
  HRTMP_INTERFACE_SLOT0(IDownloadCallback)
  virtual void __cdecl onDownloadStarted(uint64_t id) = 0;   /* 1 */
  virtual void __cdecl onDownloadCompleted(uint64_t id) = 0; /* 2 */
  virtual void __cdecl onDownloadEvent23(uint64_t id) = 0;   /* 3 */
  virtual void __cdecl onDownloadEvent24(uint64_t id) = 0;   /* 4 */
  virtual void __cdecl onDownloadStopped(uint64_t id) = 0;   /* 5 */
  virtual void __cdecl onDownloadProgress(uint64_t id, uint64_t downloadedBytes, float progress, float elapsedTime,
                                          float speed) = 0;                                 /* 6 */
  virtual void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) = 0; /* 7 */
  virtual void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) = 0;             /* 8 */
};

/* The downloader's request to send an RTMP packet, answered synchronously on the download's
 * own pipe thread. Returns the number of answer bytes written to response (at most
 * responseCapacity), or a negative number when the request is not handled. */
class ISendRtmpPacketCallback {
  HRTMP_INTERFACE_SLOT0(ISendRtmpPacketCallback)
  virtual int32_t __cdecl sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                         uint32_t packetSize, const uint8_t* packetData,
                                         uint32_t responseCapacity) = 0; /* 1 */
};

} /* namespace hrtmp */
#define HRTMP_DOWNLOAD_CALLBACK hrtmp::IDownloadCallback
#define HRTMP_SEND_RTMP_CALLBACK hrtmp::ISendRtmpPacketCallback
#else
#define HRTMP_DOWNLOAD_CALLBACK void
#define HRTMP_SEND_RTMP_CALLBACK void
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The plain-function forms of the notifications: the same arguments without the object. */
typedef void(__cdecl* hrtmp_OnDownloadStarted)(uint64_t id);
typedef void(__cdecl* hrtmp_OnDownloadCompleted)(uint64_t id);
typedef void(__cdecl* hrtmp_OnDownloadEvent23)(uint64_t id);
typedef void(__cdecl* hrtmp_OnDownloadEvent24)(uint64_t id);
typedef void(__cdecl* hrtmp_OnDownloadStopped)(uint64_t id);
typedef void(__cdecl* hrtmp_OnDownloadProgress)(uint64_t id, uint64_t downloadedBytes, float progress,
                                                float elapsedTime, float speed);
typedef void(__cdecl* hrtmp_OnDownloadFailed)(uint64_t id, uint32_t error1, uint32_t error2);
typedef void(__cdecl* hrtmp_OnDownloadParamChanged)(uint64_t id, uint32_t param);
typedef int32_t(__cdecl* hrtmp_SendRtmpPacket)(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                               uint32_t packetSize, const uint8_t* packetData,
                                               uint32_t responseCapacity);

/* Each export is declared together with a pointer type PFN_<name> for GetProcAddress. */
#define HRTMP_EXPORT(ret, name, params) \
  ret __cdecl name params;              \
  typedef ret(__cdecl* PFN_##name) params

HRTMP_EXPORT(int32_t, hrtmp_start, (void));
HRTMP_EXPORT(int32_t, hrtmp_stop, (void));
/* reserved: required, non-empty, otherwise unused. title may be null; url and output are
   required (HRTMP_E_INVALID_ARG). A format other than 0, 1, 2 gives HRTMP_E_BAD_FORMAT and
   options after the URL that the downloader would refuse HRTMP_E_BAD_OPTION; nothing is
   registered then. */
HRTMP_EXPORT(int32_t, hrtmp_startDownload,
             (uint64_t * id, const wchar_t* reserved, const wchar_t* url, const wchar_t* title, const wchar_t* output,
              int32_t format));
HRTMP_EXPORT(int32_t, hrtmp_pauseDownload, (uint64_t id));
HRTMP_EXPORT(int32_t, hrtmp_resumeDownload, (uint64_t id));
HRTMP_EXPORT(int32_t, hrtmp_stopDownload, (uint64_t id));
HRTMP_EXPORT(int32_t, hrtmp_stopDownloadAll, (void));
HRTMP_EXPORT(int32_t, hrtmp_existsDownload, (uint64_t id, uint8_t* exists));
HRTMP_EXPORT(int32_t, hrtmp_downloadCount, (uint32_t * count));
HRTMP_EXPORT(int32_t, hrtmp_downloadIdAt, (uint32_t index, uint64_t* id));
/* String getters: capacity in UTF-16 units including the terminator. */
HRTMP_EXPORT(int32_t, hrtmp_getDownloadUrl, (uint64_t id, wchar_t* buffer, uint32_t* capacity));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadTitle, (uint64_t id, wchar_t* buffer, uint32_t* capacity));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadOutput, (uint64_t id, wchar_t* buffer, uint32_t* capacity));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadDuration, (uint64_t id, double* duration));
HRTMP_EXPORT(int32_t, hrtmp_isDownloadComplete, (uint64_t id, uint8_t* complete));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadState, (uint64_t id, uint32_t* state));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadProgress, (uint64_t id, float* progress));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadElapsedTime, (uint64_t id, float* elapsedTime));
HRTMP_EXPORT(int32_t, hrtmp_getDownloadSpeed, (uint64_t id, float* speed));
/* The four setters replace what was registered (null unregisters). Each returns once no call
   into the listener it replaced is running, so the host may free it then; called from inside
   a call of that listener (on the same thread), a setter returns at once instead and the call
   in progress runs to its end: free the old listener only after it returned. */
HRTMP_EXPORT(int32_t, hrtmp_setDownloadCallback, (HRTMP_DOWNLOAD_CALLBACK * callback));
HRTMP_EXPORT(int32_t, hrtmp_setDownloadCallbackFunctions,
             (hrtmp_OnDownloadStarted started, hrtmp_OnDownloadCompleted completed, hrtmp_OnDownloadEvent23 event23,
              hrtmp_OnDownloadEvent24 event24, hrtmp_OnDownloadStopped stopped, hrtmp_OnDownloadProgress progress,
              hrtmp_OnDownloadFailed failed, hrtmp_OnDownloadParamChanged paramChanged));
HRTMP_EXPORT(int32_t, hrtmp_setSendRtmpPacketCallback, (HRTMP_SEND_RTMP_CALLBACK * callback));
HRTMP_EXPORT(int32_t, hrtmp_setSendRtmpPacketCallbackFunctions, (hrtmp_SendRtmpPacket sendRtmpPacket));
HRTMP_EXPORT(int32_t, hrtmp_sendCmd2Item, (uint64_t id, const wchar_t* command));
HRTMP_EXPORT(int32_t, hrtmp_sendCmd, (const wchar_t* command));
HRTMP_EXPORT(int32_t, hrtmp_is3rdPluginInstalled, (uint8_t * installed));
/* The version of this header, at compile time; hrtmp_getVersion gives the loaded library's.
 * ZARNLIB_VERSION is major * 10000 + minor * 100 + patch (1.0.0: 10000), for #if tests. */
#define ZARNLIB_VERSION_MAJOR 1
#define ZARNLIB_VERSION_MINOR 0
#define ZARNLIB_VERSION_PATCH 0
#define ZARNLIB_VERSION (ZARNLIB_VERSION_MAJOR * 10000 + ZARNLIB_VERSION_MINOR * 100 + ZARNLIB_VERSION_PATCH)

/* The library's version, as numbers (each pointer may be null) and as the text
 * "major.minor.patch" with the string getters' convention (text and capacity both null: no
 * text). Needs neither the engine nor hrtmp_start. */
HRTMP_EXPORT(int32_t, hrtmp_getVersion,
             (uint32_t * major, uint32_t* minor, uint32_t* patch, wchar_t* text, uint32_t* capacity));
/* An English sentence for a status code of these functions or an error1 value of
 * onDownloadFailed, with the string getters' convention; HRTMP_E_NOT_FOUND for any other
 * code. Needs neither the engine nor hrtmp_start. */
HRTMP_EXPORT(int32_t, hrtmp_getErrorText, (uint32_t code, wchar_t* buffer, uint32_t* capacity));
/* An English sentence for the pair (error1, error2) of onDownloadFailed: error1's sentence
 * with what error2 means for it (a Windows or socket error in the system's words with its
 * name and number, an SSPI or certificate status by name and meaning, or the code's own
 * detail), with the string getters' convention; HRTMP_E_NOT_FOUND when error1 is no failure
 * value. Needs neither the engine nor hrtmp_start. */
HRTMP_EXPORT(int32_t, hrtmp_getFailureText, (uint32_t error1, uint32_t error2, wchar_t* buffer, uint32_t* capacity));

#undef HRTMP_EXPORT

#ifdef __cplusplus
}
#endif

#endif /* ZARNLIB_H */
