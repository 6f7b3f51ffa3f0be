// The script language of the test downloader, chosen by its /url argument.
//
//   script:<item>,<item>,...
//
// An item is a word or word=argument; fields of an argument are separated by ':'. In text
// arguments %XX stands for the character with hex code XX (%2C for ',', %25 for '%').
// A URL that does not begin with "script:" is the empty script.
//
// Steps, run in order once the library has connected to the command pipe (see "early"):
//   progress=N          N progress requests (26); request i (1..N) is
//                       "/downloadedbytes <1024*i> /progress <i> /time <i> /speed <i>.5"
//   param=PATH          a parameter change (2): /param 1 /output "PATH"
//   req=TYPE:TEXT       any request, type TYPE with the text TEXT (may be empty)
//   rtmp=HEX[:SIZE]     a send-RTMP request (1000):
//                       /socket 7 /packettype 20 [/buffersize SIZE] /value "HEX"
//   complete            the completion report (28)
//   stopped             the stopped report (27)
//   error=E1:E2         the failure report (25): /error1 E1 /error2 E2
//   badframe            a 2-byte message on the callback pipe (expects no answer)
//   signal=NAME         sets the existing named event NAME (a test's "ready" mark)
//   waitstop            waits until "/stop" has arrived on the command pipe
//   exit[=CODE]         ends the process at once, without a report (code 0 by default)
// Each request waits for its answer; a request whose answer cannot be read ends the steps.
//
// Options, anywhere in the list:
//   nopipe       never create the command pipe (implies early)
//   early        run the steps without waiting for the library's command-pipe connection
//   hang         read and record commands but never answer or act on them (not even
//                "/stop": the process stays until it is terminated)
//   emptyanswer  answer commands with an empty message
//   badanswer    answer commands with a 3-byte message
//   ignorestop   "/stop" is answered but otherwise ignored; the process never ends by itself
//   slowstop     on "/stop" the process ends kSlowStopMs after its answer, not at once
//   answerlast   "/stop" is answered only after the steps have ended: with waitstop, the
//                steps after it are reported while the library's stop exchange is under way
//   pipegate=NAME  before it creates its command pipe, sets the existing named event NAME and
//                waits until the test sets NAME_open (a pipe that appears when the test says)
//
// Commands: every frame on the command pipe is recorded and answered (unless hang) with its
// own type and the text "ok". On "/stop" (type 3) the downloader ends at once (exit 0),
// unless the script has a waitstop step (then that step returns) or ignorestop is given.
// After the last step it waits for "/stop" and then ends with exit code 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::testtools {

constexpr unsigned kSlowStopMs = 200;

enum class StepKind { Progress, Param, Request, Rtmp, Complete, Stopped, Error, BadFrame, Signal, WaitStop, Exit };

struct SScriptStep {
  StepKind kind = StepKind::Exit;
  int number = 0;          // progress count, exit code, or the first field (type, error1)
  int second = 0;          // error2
  bool hasSecond = false;  // rtmp: whether a buffer size was given
  std::wstring text;       // path, request text, hex value, event name
};

struct SScript {
  bool noCommandPipe = false;
  bool early = false;
  bool hangOnCommands = false;
  bool emptyAnswers = false;
  bool badAnswers = false;
  bool ignoreStop = false;
  bool slowStop = false;
  bool answerLast = false;
  std::wstring pipeGate;      // empty: the command pipe is created at once
  bool waitsForStop = false;  // a waitstop step exists
  std::vector<SScriptStep> steps;
};

// Parses the URL; false with a message in error for an unknown item or a bad argument.
bool ParseScript(const std::wstring& url, SScript& script, std::wstring& error);

// %XX decoding of script text arguments.
std::wstring PercentDecode(const std::wstring& text);

}  // namespace qvl::testtools
