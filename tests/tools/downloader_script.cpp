/*
 * Turns a URL into option flags and an ordered list of steps, without running any of them.
 * ParseScript cuts the text at commas and tries each item as an option, then as the pipe gate,
 * then as a step; the first item that fits none ends the parse with an error. Percent decoding
 * comes after the cutting, so an encoded comma or colon stays inside its text argument.
 */
#include "downloader_script.h"

#include <cwchar>
#include <map>

namespace qvl::testtools {
namespace {

constexpr const wchar_t* kScheme = L"script:";

// Returns at least one part, so callers may read the first without a check. "a," gives "a" and an
// empty part, which is why a trailing comma in a script is refused as a bad item.
std::vector<std::wstring> split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

bool toNumber(const std::wstring& text, int& number) {
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  const long value = std::wcstol(text.c_str(), &end, 10);
  // The whole text has to be used up: "12x" stops at the x and is refused, with number left
  // unchanged.
  if (end == nullptr || *end != L'\0') return false;
  number = static_cast<int>(value);
  return true;
}

int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

bool parseOption(const std::wstring& word, SScript& script) {
  // Each word maps to a pointer to the flag it sets, so a new option needs only a field and an
  // entry here.
  const std::map<std::wstring, bool SScript::*> options = {
      {L"nopipe", &SScript::noCommandPipe}, {L"early", &SScript::early},
      {L"hang", &SScript::hangOnCommands},  {L"emptyanswer", &SScript::emptyAnswers},
      {L"badanswer", &SScript::badAnswers}, {L"ignorestop", &SScript::ignoreStop},
      {L"slowstop", &SScript::slowStop},    {L"answerlast", &SScript::answerLast},
  };
  const auto found = options.find(word);
  if (found == options.end()) return false;
  script.*(found->second) = true;
  return true;
}

// One step item; false when the word is unknown or its argument malformed.
bool parseStep(const std::wstring& word, const std::wstring& argument, bool hasArgument, SScriptStep& step) {
  const std::vector<std::wstring> fields = split(argument, L':');
  if (word == L"progress") {
    step.kind = StepKind::Progress;
    return toNumber(argument, step.number);
  }
  if (word == L"param") {
    step.kind = StepKind::Param;
    step.text = PercentDecode(argument);
    return hasArgument;
  }
  if (word == L"req") {
    step.kind = StepKind::Request;
    // Only the first colon separates, so "26:a:b" gives type 26 and the text "a:b". Without a
    // colon the argument is the type alone and the text stays empty.
    const size_t colon = argument.find(L':');
    if (colon == std::wstring::npos) return toNumber(argument, step.number);
    step.text = PercentDecode(argument.substr(colon + 1));
    return toNumber(argument.substr(0, colon), step.number);
  }
  if (word == L"rtmp") {
    step.kind = StepKind::Rtmp;
    step.text = PercentDecode(fields[0]);
    step.hasSecond = fields.size() > 1;
    return fields.size() <= 2 && (!step.hasSecond || toNumber(fields[1], step.second));
  }
  if (word == L"error") {
    step.kind = StepKind::Error;
    return fields.size() == 2 && toNumber(fields[0], step.number) && toNumber(fields[1], step.second);
  }
  if (word == L"signal") {
    step.kind = StepKind::Signal;
    step.text = PercentDecode(argument);
    return !argument.empty();
  }
  if (word == L"exit") {
    step.kind = StepKind::Exit;
    // Plain "exit" keeps the default code 0, but "exit=" has an empty argument and is refused.
    return !hasArgument || toNumber(argument, step.number);
  }
  const std::map<std::wstring, StepKind> plain = {{L"complete", StepKind::Complete},
                                                  {L"stopped", StepKind::Stopped},
                                                  {L"badframe", StepKind::BadFrame},
                                                  {L"waitstop", StepKind::WaitStop}};
  const auto found = plain.find(word);
  // These words take no argument, so even "complete=" with nothing after it is refused.
  if (found == plain.end() || hasArgument) return false;
  step.kind = found->second;
  return true;
}

}  // namespace

std::wstring PercentDecode(const std::wstring& text) {
  std::wstring result;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be valid, otherwise the percent sign is kept as it stands. "%2C"
    // gives 2 * 16 + 12 = 44, a comma. Decoded characters are not looked at again: "%2541" becomes
    // "%41".
    if (text[i] == L'%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      result += static_cast<wchar_t>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

bool ParseScript(const std::wstring& url, SScript& script, std::wstring& error) {
  // Starts from defaults so that nothing of an earlier parse remains. After a failure the script
  // holds the items read up to the bad one.
  script = SScript();
  if (url.compare(0, wcslen(kScheme), kScheme) != 0) return true;
  const std::wstring body = url.substr(wcslen(kScheme));
  if (body.empty()) return true;
  for (const std::wstring& item : split(body, L',')) {
    const size_t equals = item.find(L'=');
    const std::wstring word = item.substr(0, equals);
    const bool hasArgument = equals != std::wstring::npos;
    const std::wstring argument = hasArgument ? item.substr(equals + 1) : std::wstring();
    // Options are matched only without an equals sign, so "early=1" falls through to the steps and
    // is refused.
    if (!hasArgument && parseOption(word, script)) continue;
    if (word == L"pipegate" && !argument.empty()) {
      script.pipeGate = PercentDecode(argument);
      continue;
    }
    SScriptStep step;
    if (!parseStep(word, argument, hasArgument, step)) {
      error = L"bad script item '" + item + L"'";
      return false;
    }
    if (step.kind == StepKind::WaitStop) script.waitsForStop = true;
    script.steps.push_back(step);
  }
  // Done after the loop so that the position of "nopipe" in the list does not matter. Without a
  // command pipe no connection can come for the steps to wait on.
  if (script.noCommandPipe) script.early = true;
  return true;
}

}  // namespace qvl::testtools
