// A host built for the Microsoft ABI (clang-cl, lld-link, no C runtime): it loads the
// library with LoadLibraryW, implements the callback interfaces of zarnlib.h as an MSVC
// compiler lays them out, and checks that every notification arrives in the right slot of
// the object and in the right plain function, with its 64-bit identifier and 32-bit floats.
//
// zarnlib_probe.dll (the library plus two test exports) lets it queue every notification
// type and make the engine's send-RTMP call; zarnlib.dll itself is checked with the one
// notification a host can cause without a downloader: the corrected output path.
//
// Exit code 0 when every check held; each failed check prints a line.
#include "zarnlib.h"

extern "C" {
// The Win32 types and functions used below are declared by hand. Their widths and __stdcall must
// match the system's own, or the arguments would be passed wrongly.
typedef void* HANDLE;
typedef void* HMODULE;
typedef int BOOL;
typedef unsigned long DWORD;
typedef int(__stdcall* FARPROC)();
__declspec(dllimport) HMODULE __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) HANDLE __stdcall CreateEventW(void* security, BOOL manual, BOOL initial, const wchar_t* name);
__declspec(dllimport) BOOL __stdcall SetEvent(HANDLE event);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

// What the compiler expects from a C runtime that is not there.
int _fltused = 1;
// Runs if a pure virtual function is called. Code 90 keeps that end apart from the 0 and 1 of
// HostMain.
int __cdecl _purecall() {
  ExitProcess(90);
  return 0;
}
}
// The virtual destructors below make the compiler refer to operator delete. Nothing here is
// created with new, so empty bodies are enough.
void __cdecl operator delete(void*) {}
// The sized form takes unsigned int, which is what size_t is on 32-bit Windows.
void __cdecl operator delete(void*, unsigned int) {}

namespace {

// GetStdHandle names the standard handles by small negative numbers carried in a DWORD.
const DWORD kStdOut = static_cast<DWORD>(-11);
// The longest a single wait may take, for the notifications and for the downloader's named event
// alike.
const DWORD kWaitMs = 20000;
// Summed over the three groups of checks; HostMain turns it into the exit code.
int g_failures = 0;

void print(const char* text) {
  DWORD length = 0;
  while (text[length] != 0) ++length;
  DWORD written = 0;
  WriteFile(GetStdHandle(kStdOut), text, length, &written, nullptr);
}

// Prints eight digits with the highest first: the shifts run 28, 24, down to 0. For 0x2A the last
// two rounds put '2' and 'A' into text[8] and text[9], giving 0x0000002A.
void printHex(uint32_t value) {
  char text[11] = {'0', 'x'};
  for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
  text[10] = 0;
  print(text);
}

// A failed check is counted and printed, but the caller carries on. Code that cannot continue
// after a failure has to test the condition again and return by itself.
void check(bool condition, const char* what, uint32_t detail = 0) {
  if (condition) return;
  ++g_failures;
  print("FAILED: ");
  print(what);
  print(" ");
  printHex(detail);
  print("\r\n");
}

// One notification as it arrived: which form (0 object, 1 function), which slot or
// position (1..8), and its values.
struct Note {
  int form;
  int slot;
  uint64_t id;
  uint64_t bytes;
  // Values that a notification does not carry stay at record's default of 0.
  float progress, elapsed, speed;
  uint32_t error1, error2, param;
};

const int kMaxNotes = 64;
Note g_notes[kMaxNotes];
// Written by the dispatch thread and read by the host's own thread; volatile makes each loop test
// below read it afresh.
volatile long g_noteCount = 0;
// An auto-reset event made by HostMain: a successful wait clears it again.
HANDLE g_expectedReached = nullptr;
// The count at which record signals the event.
long g_expected = 0;

void record(int form, int slot, uint64_t id, uint64_t bytes = 0, float progress = 0, float elapsed = 0, float speed = 0,
            uint32_t error1 = 0, uint32_t error2 = 0, uint32_t param = 0) {
  const long index = g_noteCount;  // one dispatch thread: no two notifications at once
  // Notes beyond the array are dropped and the count stays at 64.
  if (index >= kMaxNotes) return;
  Note& note = g_notes[index];
  note.form = form;
  note.slot = slot;
  note.id = id;
  note.bytes = bytes;
  note.progress = progress;
  note.elapsed = elapsed;
  note.speed = speed;
  note.error1 = error1;
  note.error2 = error2;
  note.param = param;
  // Raised only after the entry is filled in, so a reader that stays below the count does not meet
  // a half-written note.
  g_noteCount = index + 1;
  // Equality, so the event is set once, by the note that completes the expected number, and not
  // again by later ones.
  if (index + 1 == g_expected) SetEvent(g_expectedReached);
}

// Each override passes its own slot number as a literal. If the library called through a
// differently laid out table, the note would carry the number of the method that was really
// entered.
class Listener : public hrtmp::IDownloadCallback {
 public:
  ~Listener() override {}
  void __cdecl onDownloadStarted(uint64_t id) override { record(0, 1, id); }
  void __cdecl onDownloadCompleted(uint64_t id) override { record(0, 2, id); }
  void __cdecl onDownloadEvent23(uint64_t id) override { record(0, 3, id); }
  void __cdecl onDownloadEvent24(uint64_t id) override { record(0, 4, id); }
  void __cdecl onDownloadStopped(uint64_t id) override { record(0, 5, id); }
  void __cdecl onDownloadProgress(uint64_t id, uint64_t bytes, float progress, float elapsed, float speed) override {
    record(0, 6, id, bytes, progress, elapsed, speed);
  }
  void __cdecl onDownloadFailed(uint64_t id, uint32_t error1, uint32_t error2) override {
    record(0, 7, id, 0, 0, 0, 0, error1, error2);
  }
  void __cdecl onDownloadParamChanged(uint64_t id, uint32_t param) override {
    record(0, 8, id, 0, 0, 0, 0, 0, 0, param);
  }
};

// The plain functions use the same numbers 1 to 8 by position in the registration call, with form
// 1, so both routes can be checked against one table.
void __cdecl fnStarted(uint64_t id) { record(1, 1, id); }
void __cdecl fnCompleted(uint64_t id) { record(1, 2, id); }
void __cdecl fnEvent23(uint64_t id) { record(1, 3, id); }
void __cdecl fnEvent24(uint64_t id) { record(1, 4, id); }
void __cdecl fnStopped(uint64_t id) { record(1, 5, id); }
void __cdecl fnProgress(uint64_t id, uint64_t bytes, float progress, float elapsed, float speed) {
  record(1, 6, id, bytes, progress, elapsed, speed);
}
void __cdecl fnFailed(uint64_t id, uint32_t error1, uint32_t error2) { record(1, 7, id, 0, 0, 0, 0, error1, error2); }
void __cdecl fnParamChanged(uint64_t id, uint32_t param) { record(1, 8, id, 0, 0, 0, 0, 0, 0, param); }

// The send-RTMP object and function remember the eight words they were given.
struct SendCall {
  // Counted so that the checks can tell which of the two callbacks was asked, not only what the
  // last call carried.
  int calls;
  // This pointer and packetData are kept for comparing addresses; nothing is read or written
  // through them.
  uint8_t* response;
  uint64_t id;
  int32_t socket, packetType;
  uint32_t packetSize, responseCapacity;
  const uint8_t* packetData;
};
// Both start zeroed as globals, so calls counts from 0.
SendCall g_objectSend;
SendCall g_functionSend;

void remember(SendCall& call, uint8_t* response, uint64_t id, int32_t socket, int32_t packetType, uint32_t packetSize,
              const uint8_t* packetData, uint32_t responseCapacity) {
  ++call.calls;
  call.response = response;
  call.id = id;
  call.socket = socket;
  call.packetType = packetType;
  call.packetSize = packetSize;
  call.packetData = packetData;
  call.responseCapacity = responseCapacity;
}

class Sender : public hrtmp::ISendRtmpPacketCallback {
 public:
  ~Sender() override {}
  int32_t __cdecl sendRtmpPacket(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType,
                                 uint32_t packetSize, const uint8_t* packetData, uint32_t responseCapacity) override {
    remember(g_objectSend, response, id, socket, packetType, packetSize, packetData, responseCapacity);
    // Differs from fnSend's 22, so the value that comes back shows which callback answered.
    return 11;
  }
};

int32_t __cdecl fnSend(uint8_t* response, uint64_t id, int32_t socket, int32_t packetType, uint32_t packetSize,
                       const uint8_t* packetData, uint32_t responseCapacity) {
  remember(g_functionSend, response, id, socket, packetType, packetSize, packetData, responseCapacity);
  return 22;
}

// The arguments are identifier, type, bytes, progress, elapsed, speed, error1, error2 and param.
// Each call passes all of them, whichever of them the type delivers.
typedef int32_t(__cdecl* PFN_queueEvent)(uint64_t, uint32_t, uint64_t, float, float, float, uint32_t, uint32_t,
                                         uint32_t);

struct Exports {
  PFN_hrtmp_start start;
  PFN_hrtmp_stop stop;
  PFN_hrtmp_startDownload startDownload;
  PFN_hrtmp_setDownloadCallback setDownloadCallback;
  PFN_hrtmp_setDownloadCallbackFunctions setDownloadCallbackFunctions;
  PFN_hrtmp_setSendRtmpPacketCallback setSendRtmpPacketCallback;
  PFN_hrtmp_setSendRtmpPacketCallbackFunctions setSendRtmpPacketCallbackFunctions;
  PFN_hrtmp_getDownloadOutput getDownloadOutput;
};

// Looks up every name before judging, so after false some members of e can be null and none should
// be called without a test.
bool resolve(HMODULE module, Exports& e) {
  e.start = reinterpret_cast<PFN_hrtmp_start>(GetProcAddress(module, "hrtmp_start"));
  e.stop = reinterpret_cast<PFN_hrtmp_stop>(GetProcAddress(module, "hrtmp_stop"));
  e.startDownload = reinterpret_cast<PFN_hrtmp_startDownload>(GetProcAddress(module, "hrtmp_startDownload"));
  e.setDownloadCallback =
      reinterpret_cast<PFN_hrtmp_setDownloadCallback>(GetProcAddress(module, "hrtmp_setDownloadCallback"));
  e.setDownloadCallbackFunctions = reinterpret_cast<PFN_hrtmp_setDownloadCallbackFunctions>(
      GetProcAddress(module, "hrtmp_setDownloadCallbackFunctions"));
  e.setSendRtmpPacketCallback =
      reinterpret_cast<PFN_hrtmp_setSendRtmpPacketCallback>(GetProcAddress(module, "hrtmp_setSendRtmpPacketCallback"));
  e.setSendRtmpPacketCallbackFunctions = reinterpret_cast<PFN_hrtmp_setSendRtmpPacketCallbackFunctions>(
      GetProcAddress(module, "hrtmp_setSendRtmpPacketCallbackFunctions"));
  e.getDownloadOutput =
      reinterpret_cast<PFN_hrtmp_getDownloadOutput>(GetProcAddress(module, "hrtmp_getDownloadOutput"));
  return e.start && e.stop && e.startDownload && e.setDownloadCallback && e.setDownloadCallbackFunctions &&
         e.setSendRtmpPacketCallback && e.setSendRtmpPacketCallbackFunctions && e.getDownloadOutput;
}

// Call this before anything that can notify: it resets the count without a lock, and a note
// arriving earlier would be lost from it.
void expectNotes(long count) {
  g_noteCount = 0;
  g_expected = count;
}

// A result of 0 means the event was signalled; a timeout gives another value, and so false.
bool waitNotes() { return WaitForSingleObject(g_expectedReached, kWaitMs) == 0; }

// Registers both forms, so each notification is recorded twice. The listener must outlive the
// library's use of it; both callers keep it on their stack until after FreeLibrary.
void listen(const Exports& e, Listener& listener) {
  check(e.setDownloadCallback(&listener) == HRTMP_OK, "setDownloadCallback");
  check(e.setDownloadCallbackFunctions(fnStarted, fnCompleted, fnEvent23, fnEvent24, fnStopped, fnProgress, fnFailed,
                                       fnParamChanged) == HRTMP_OK,
        "setDownloadCallbackFunctions");
}

// Every type through the probe, each with its own values; object first, then function.
void checkEverySlot() {
  HMODULE module = LoadLibraryW(L"zarnlib_probe.dll");
  check(module != nullptr, "load zarnlib_probe.dll");
  if (module == nullptr) return;
  Exports e;
  PFN_queueEvent queue = reinterpret_cast<PFN_queueEvent>(GetProcAddress(module, "zarnprobe_queueEvent"));
  check(resolve(module, e) && queue != nullptr, "probe exports");
  // check only counts the failure, so this return is what keeps null pointers from being called.
  if (!resolve(module, e) || queue == nullptr) return;
  Listener listener;
  listen(e, listener);
  check(e.start() == HRTMP_OK, "start");

  // Numeric order is not slot order: 28 belongs to slot 2, 26 to slot 6 and 2 to slot 8.
  const uint32_t types[8] = {22, 28, 23, 24, 27, 26, 25, 2};  // in slot order 1..8
  // The high half is not zero, so an identifier cut to 32 bits shows: base + 3 would arrive as
  // plain 3.
  const uint64_t base = 0x0000000A00000000ull;
  // Eight types in two forms make 16. It is set before the first queue call because delivery may
  // begin while the loop still runs.
  expectNotes(16);
  for (uint32_t i = 0; i < 8; ++i) {
    // Each type gets different values, so a mixed-up notification is noticed. For i = 5, type 26,
    // they are bytes 0x0000000600000005, progress 5.5, elapsed 6.25 and speed 7.75.
    check(queue(base + i, types[i], 0x0000000600000000ull + i, 0.5f + i, 1.25f + i, 2.75f + i, 800 + i, 200 + i,
                40 + i) == 0,
          "queue", types[i]);
  }
  check(waitNotes(), "16 notifications arrived", static_cast<uint32_t>(g_noteCount));
  // After a timeout only the notes that did arrive are looked at, hence the second bound.
  for (int n = 0; n < 16 && n < g_noteCount; ++n) {
    const Note& note = g_notes[n];
    // Notes come in pairs, one pair for each type: n = 11 gives i = 5, type 26, and form 1, the
    // function.
    const uint32_t i = static_cast<uint32_t>(n / 2);
    check(note.form == n % 2, "object first, then function", static_cast<uint32_t>(n));
    check(note.slot == static_cast<int>(i) + 1, "slot of type", types[i]);
    check(note.id == base + i, "64-bit identifier", static_cast<uint32_t>(note.id));
    if (types[i] == 26) {
      check(note.bytes == 0x0000000600000000ull + i, "progress bytes", static_cast<uint32_t>(note.bytes >> 32));
      // Exact comparison is right here: halves and quarters of this size have exact 32-bit float
      // values, so a correct transfer changes nothing.
      check(note.progress == 0.5f + i && note.elapsed == 1.25f + i && note.speed == 2.75f + i, "progress floats");
    }
    if (types[i] == 25) check(note.error1 == 800 + i && note.error2 == 200 + i, "failed values", note.error1);
    if (types[i] == 2) check(note.param == 40 + i, "parameter", note.param);
  }

  // Send-RTMP: the function alone, then the object, which is asked instead of the function.
  PFN_hrtmp_setSendRtmpPacketCallback setSend = e.setSendRtmpPacketCallback;
  typedef int32_t(__cdecl * PFN_send)(uint8_t*, uint64_t, int32_t, int32_t, uint32_t, const uint8_t*, uint32_t);
  PFN_send send = reinterpret_cast<PFN_send>(GetProcAddress(module, "zarnprobe_sendRtmpPacket"));
  check(send != nullptr, "zarnprobe_sendRtmpPacket");
  if (send != nullptr) {
    uint8_t response[4];
    const uint8_t packet[2] = {1, 2};
    // The two halves differ and neither is zero, so swapped or lost halves would fail the
    // comparison below.
    const uint64_t id = 0x0000000B0000000Cull;
    // The order of the three sends matters: nothing registered, then the function alone, then
    // both. The socket of -3 also checks that a negative number keeps its sign.
    check(send(response, id, -3, 20, 2, packet, 4) == -1, "nothing registered answers -1");
    check(e.setSendRtmpPacketCallbackFunctions(fnSend) == HRTMP_OK, "set send function");
    check(send(response, id, -3, 20, 2, packet, 4) == 22, "function result");
    Sender sender;
    check(setSend(&sender) == HRTMP_OK, "set send object");
    check(send(response, id, -3, 20, 2, packet, 4) == 11, "object result");
    // The function's one call is from the send before the object was set; a count of 2 would mean
    // the last send asked both.
    check(g_functionSend.calls == 1 && g_objectSend.calls == 1, "object only once both are set",
          static_cast<uint32_t>(g_functionSend.calls));
    const SendCall* calls[2] = {&g_objectSend, &g_functionSend};
    for (int c = 0; c < 2; ++c) {
      const SendCall& call = *calls[c];
      check(call.response == response && call.id == id && call.socket == -3 && call.packetType == 20 &&
                call.packetSize == 2 && call.packetData == packet && call.responseCapacity == 4,
            "the eight words", static_cast<uint32_t>(c));
    }
    // sender ends with this block while the engine is still running, so it is unregistered first.
    setSend(nullptr);
  }
  // This group stops the engine before unloading; checkShippedLibrary leaves the stop out on
  // purpose to cover the other way.
  check(e.stop() == HRTMP_OK, "stop");
  check(FreeLibrary(module) != 0, "unload probe");
}

// The shipped library: the corrected output path reaches slot 8 and function 8.
void checkShippedLibrary() {
  HMODULE module = LoadLibraryW(L"zarnlib.dll");
  check(module != nullptr, "load zarnlib.dll");
  if (module == nullptr) return;
  Exports e;
  check(resolve(module, e), "exports");
  if (!resolve(module, e)) return;
  Listener listener;
  expectNotes(kMaxNotes + 1);  // record everything, signal nothing
  listen(e, listener);
  check(e.start() == HRTMP_OK, "start");
  // The test downloader (zarn.exe beside this program) signals the named event once its
  // download runs; the host then unloads with the download running.
  HANDLE running = CreateEventW(nullptr, 1, 0, L"zarn_msvc_host_running");
  uint64_t first = 0, second = 0;
  check(e.startDownload(&first, L"x", L"script:", L"t", L"C:\\zarn-test-out\\", 0) == HRTMP_OK, "first download");
  check(
      e.startDownload(&second, L"x", L"script:signal=zarn_msvc_host_running", L"t", L"D:\\dl\\a?b.flv", 0) == HRTMP_OK,
      "second download");
  check(first == 1 && second == 2, "identifiers from 1", static_cast<uint32_t>(second));
  check(WaitForSingleObject(running, kWaitMs) == 0, "download running");
  CloseHandle(running);
  int parameterNotes = 0;
  for (int n = 0; n < g_noteCount; ++n) {
    if (g_notes[n].slot != 8) continue;
    check(g_notes[n].form == parameterNotes && g_notes[n].id == second && g_notes[n].param == HRTMP_PARAM_OUTPUT,
          "parameter notification", static_cast<uint32_t>(n));
    ++parameterNotes;
  }
  check(parameterNotes == 2, "corrected output notified to object and function", static_cast<uint32_t>(parameterNotes));
  bool startedSeen = false;
  for (int n = 0; n < g_noteCount; ++n) startedSeen = startedSeen || (g_notes[n].slot == 1 && g_notes[n].id == second);
  check(startedSeen, "onDownloadStarted in slot 1");
  wchar_t output[32];
  uint32_t capacity = 32;
  check(e.getDownloadOutput(second, output, &capacity) == HRTMP_OK, "getDownloadOutput");
  const wchar_t expected[] = L"D:\\dl\\a_b.flv";
  for (int i = 0; i < static_cast<int>(sizeof(expected) / sizeof(expected[0])); ++i)
    check(output[i] == expected[i], "stored output", static_cast<uint32_t>(i));
  // Unloading with the engine still started.
  check(FreeLibrary(module) != 0, "unload started library");
  check(GetModuleHandleW(L"zarnlib.dll") == nullptr, "library gone");
}

// True when text holds part (no C runtime here).
bool holds(const wchar_t* text, const wchar_t* part) {
  for (; *text != 0; ++text) {
    const wchar_t* a = text;
    const wchar_t* b = part;
    while (*b != 0 && *a == *b) ++a, ++b;
    if (*b == 0) return true;
  }
  return false;
}

// A failure's pair in words through the Microsoft ABI: both 32-bit values and the buffer
// arrive where the library expects them.
void checkFailureText(HMODULE module) {
  PFN_hrtmp_getFailureText getFailureText =
      reinterpret_cast<PFN_hrtmp_getFailureText>(GetProcAddress(module, "hrtmp_getFailureText"));
  check(getFailureText != nullptr, "failure text export");
  if (getFailureText == nullptr) return;
  const struct {
    uint32_t error1;
    uint32_t error2;
    const wchar_t* holds;
  } cases[] = {
      {1018, 2148204810u, L"CERT_E_CHAINING (0x800B010A)"},
      {1003, 10061, L"WSAECONNREFUSED"},
      {1024, 3, L"option 3 after the URL"},
  };
  for (const auto& c : cases) {
    wchar_t sentence[512];
    uint32_t room = 512;
    check(getFailureText(c.error1, c.error2, sentence, &room) == HRTMP_OK && holds(sentence, c.holds), "failure text",
          c.error1);
  }
  wchar_t small[4] = {L'u'};
  uint32_t room = 4;
  check(getFailureText(1018, 2148204810u, small, &room) == HRTMP_E_BUFFER_TOO_SMALL && room > 4 && small[0] == L'u',
        "failure text size", room);
  check(getFailureText(1099, 0, small, &room) == HRTMP_E_NOT_FOUND, "failure text of an unknown code");
}

// The version and the error texts, before hrtmp_start and through the Microsoft ABI.
void checkVersionAndErrorText() {
  HMODULE module = LoadLibraryW(L"zarnlib.dll");
  check(module != nullptr, "load zarnlib.dll for the version");
  if (module == nullptr) return;
  PFN_hrtmp_getVersion getVersion = reinterpret_cast<PFN_hrtmp_getVersion>(GetProcAddress(module, "hrtmp_getVersion"));
  PFN_hrtmp_getErrorText getErrorText =
      reinterpret_cast<PFN_hrtmp_getErrorText>(GetProcAddress(module, "hrtmp_getErrorText"));
  check(getVersion != nullptr && getErrorText != nullptr, "version and error text exports");
  if (getVersion != nullptr && getErrorText != nullptr) {
    uint32_t numbers[3] = {99, 99, 99};
    wchar_t text[32];
    uint32_t capacity = 32;
    check(getVersion(&numbers[0], &numbers[1], &numbers[2], text, &capacity) == HRTMP_OK, "getVersion");
    check(numbers[0] == ZARNLIB_VERSION_MAJOR && numbers[1] == ZARNLIB_VERSION_MINOR &&
              numbers[2] == ZARNLIB_VERSION_PATCH &&
              numbers[0] * 10000 + numbers[1] * 100 + numbers[2] == ZARNLIB_VERSION,
          "the header's version is the library's");
    // The text is the three numbers with dots between them.
    const wchar_t* at = text;
    for (int i = 0; i < 3; ++i) {
      uint32_t value = 0;
      bool digits = false;
      while (*at >= L'0' && *at <= L'9') {
        value = value * 10 + static_cast<uint32_t>(*at++ - L'0');
        digits = true;
      }
      check(digits && value == numbers[i], "version text matches its numbers", static_cast<uint32_t>(i));
      check(*at == (i < 2 ? L'.' : 0), "version text form", static_cast<uint32_t>(i));
      if (*at != 0) ++at;
    }
    wchar_t sentence[256];
    uint32_t room = 4;
    check(getErrorText(1018, sentence, &room) == HRTMP_E_BUFFER_TOO_SMALL && room > 4, "error text size", room);
    check(getErrorText(1018, sentence, &room) == HRTMP_OK && sentence[0] != 0, "error text");
    check(getErrorText(1099, sentence, &room) == HRTMP_E_NOT_FOUND, "unknown code");
    checkFailureText(module);
  }
  check(FreeLibrary(module) != 0, "unload after the version");
}

}  // namespace

// The program's entry point, with no C runtime before it. Nothing runs constructors for globals,
// so those above must do with constant or zero values.
extern "C" void __cdecl HostMain() {
  // Made before the first group, since record signals it. It is auto-reset and starts unset.
  g_expectedReached = CreateEventW(nullptr, 0, 0, nullptr);
  checkEverySlot();
  checkShippedLibrary();
  checkVersionAndErrorText();
  CloseHandle(g_expectedReached);
  print(g_failures == 0 ? "msvc_host: all checks passed\r\n" : "msvc_host: checks failed\r\n");
  // Any number of failures gives 1. The process has to be ended explicitly, as there is no runtime
  // to return to.
  ExitProcess(g_failures == 0 ? 0 : 1);
}
