/* c_host: the smallest plain-C host of zarnlib.dll. It registers plain notification
 * functions, downloads one stream into one file and prints what happens.
 *
 *   c_host.exe rtmp://host/app/stream C:\videos\stream.flv
 *
 * Exit code 0 when the download completed. Built for the Microsoft ABI against zarnlib.lib;
 * zarnlib.dll and zarn.exe must sit beside c_host.exe. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include "zarnlib.h"

static HANDLE g_finished;           /* set by the notification that ends the download */
static int g_exitCode = 1;
static wchar_t* g_output;           /* the output path, as the library last reported it */

/* A download's output path in a new buffer (free it), or NULL when the download is gone.
 * A buffer that is too small gets 7 and the size needed, terminator included. */
static wchar_t* CopyOutput(uint64_t id) {
  uint32_t capacity = 64;
  for (;;) {
    wchar_t* text = malloc(capacity * sizeof(wchar_t));
    int32_t status;
    if (text == NULL) return NULL;
    status = hrtmp_getDownloadOutput(id, text, &capacity);
    if (status == HRTMP_OK) return text;
    free(text);
    if (status != HRTMP_E_BUFFER_TOO_SMALL) return NULL; /* 90: the download is gone */
  }
}

/* Every notification arrives on the library's notification thread, one at a time. */
static void __cdecl OnStarted(uint64_t id) { printf("download %llu started\n", id); }

static void __cdecl OnProgress(uint64_t id, uint64_t bytes, float progress, float seconds, float speed) {
  printf("download %llu: %llu bytes, %.1f%%, %.1f s of media, %.0f bytes/s\n", id, bytes, progress, seconds, speed);
}

/* The record still exists here, so the output path can be read; it is gone once the
 * completed, stopped or failed notification arrives, hence the copy. */
static void __cdecl OnParamChanged(uint64_t id, uint32_t param) {
  wchar_t* output = param == HRTMP_PARAM_OUTPUT ? CopyOutput(id) : NULL;
  if (output != NULL) {
    free(g_output);
    g_output = output;
    printf("download %llu writes %ls\n", id, g_output);
  }
}

static void __cdecl OnCompleted(uint64_t id) {
  printf("download %llu completed: %ls\n", id, g_output);
  g_exitCode = 0;
  SetEvent(g_finished);
}

static void __cdecl OnStopped(uint64_t id) {
  printf("download %llu stopped\n", id);
  SetEvent(g_finished);
}

/* A launch failure reports (8, 0) and then (820..822, 200); the first one is enough here. */
static void __cdecl OnFailed(uint64_t id, uint32_t error1, uint32_t error2) {
  printf("download %llu failed: error %u/%u\n", id, error1, error2);
  SetEvent(g_finished);
}

int wmain(int argc, wchar_t** argv) {
  uint64_t id = 0;
  int32_t status;
  if (argc != 3) {
    printf("usage: c_host URL OUTPUT\n");
    return 2;
  }
  g_finished = CreateEventW(NULL, TRUE, FALSE, NULL);
  g_output = _wcsdup(argv[2]);

  hrtmp_setDownloadCallbackFunctions(OnStarted, OnCompleted, NULL, NULL, OnStopped, OnProgress, OnFailed,
                                     OnParamChanged);
  hrtmp_start();
  /* The second argument is required and not used. The title may be null; the output may not. */
  status = hrtmp_startDownload(&id, L"c_host", argv[1], L"c_host example", argv[2], 0);
  if (status != HRTMP_OK) {
    printf("hrtmp_startDownload: status %d\n", status);
  } else {
    WaitForSingleObject(g_finished, INFINITE);
  }
  /* Never from inside a notification: there it would answer HRTMP_E_NOT_SUPPORTED. */
  hrtmp_stop();
  CloseHandle(g_finished);
  free(g_output);
  return g_exitCode;
}
