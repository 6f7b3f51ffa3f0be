/*
 * Collects one message in a wide string stream and sends it as a line when the record ends. The
 * constructor fixes the level, tag and ids, inserts fill the stream, and Commit adds the time and
 * text before passing the line on. The level is tested again at each gated insert and at Commit,
 * so a threshold change takes effect in mid-record. Standard manipulators are recognised by
 * address and mapped to the record's own operations.
 */
#include "logger/log_rec.h"

#include "logger/log_sender.h"
#include "sys/path.h"
#include "sys/win.h"

namespace qvl::logger {

// Wrapping the character selects the text overload; left alone, L'A' would promote to int and
// print as 65.
ILogRecBase& ILogRecBase::operator<<(wchar_t character) { return *this << std::wstring(1, character); }

ILogRecBase& ILogRecBase::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
  if (manipulator == &std::hex) {
    Hex();
  } else if (manipulator == &std::dec) {
    Dec();
  } else if (manipulator == &std::fixed) {
    Fixed();
  } else if (manipulator == &std::scientific) {
    Scientific();
  }
  return *this;
}

ILogRecBase& ILogRecBase::operator<<(std::wostream& (*manipulator)(std::wostream&)) {
  using EndLineFunction = std::wostream& (*)(std::wostream&);
  // The cast and explicit template arguments pick the one std::endl instantiation whose address
  // can be compared.
  if (manipulator == static_cast<EndLineFunction>(&std::endl<wchar_t, std::char_traits<wchar_t>>)) EndLine();
  return *this;
}

ILogRecBase& endl(ILogRecBase& rec) {
  rec.EndLine();
  return rec;
}
ILogRecBase& dec(ILogRecBase& rec) {
  rec.Dec();
  return rec;
}
ILogRecBase& hex(ILogRecBase& rec) {
  rec.Hex();
  return rec;
}
ILogRecBase& fixed(ILogRecBase& rec) {
  rec.Fixed();
  return rec;
}
ILogRecBase& scientific(ILogRecBase& rec) {
  rec.Scientific();
  return rec;
}

CLogRec::CLogRec(ILogSenderBase* sender, int level, const std::wstring& tag) : sender_(sender) {
  if (sender_ != nullptr) sender_->AddRef();
  line_.level = level;
  line_.tag = tag;
  line_.processId = ::GetCurrentProcessId();
  line_.threadId = ::GetCurrentThreadId();
}

CLogRec::~CLogRec() {
  Commit();
  if (sender_ != nullptr) sender_->Release();
}

// With threshold 3, a record of level 2 is active and one of level 4 is not.
bool CLogRec::Active() const { return sender_ != nullptr && sender_->IsEnabled(line_.level); }

// T keeps the overload's exact type, which decides the output: after Hex, a short of -1 prints
// ffff and an int of -1 prints ffffffff.
template <typename T>
ILogRecBase& CLogRec::InsertIfActive(const T& value) {
  if (Active()) stream_ << value;
  return *this;
}

ILogRecBase& CLogRec::operator<<(const void* value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(long double value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(double value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(float value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(unsigned long long value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(long long value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(unsigned long value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(long value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(unsigned int value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(int value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(unsigned short value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(short value) { return InsertIfActive(value); }
ILogRecBase& CLogRec::operator<<(bool value) { return InsertIfActive(value); }

// Text is kept while the level is disabled, but Commit still decides whether it is sent. If the
// level is enabled only after L"ID-" << 7, the line holds "ID-" without the number.
ILogRecBase& CLogRec::operator<<(const std::wstring& text) {
  stream_ << text;
  return *this;
}

ILogRecBase& CLogRec::operator<<(const wchar_t* text) {
  if (text != nullptr) stream_ << text;
  return *this;
}

ILogRecBase& CLogRec::operator<<(const std::string& utf8) {
  stream_ << qvl::sys::Utf8ToWide(utf8);
  return *this;
}

ILogRecBase& CLogRec::operator<<(const char* utf8) {
  if (utf8 != nullptr) stream_ << qvl::sys::Utf8ToWide(utf8);
  return *this;
}

ILogRecBase& CLogRec::operator<<(Manipulator manipulator) {
  // Applied whatever the level: the operations it calls ask for themselves.
  if (manipulator == nullptr) return *this;
  return manipulator(*this);
}

void CLogRec::EndLine() {
  if (Active()) stream_ << std::endl;
}
void CLogRec::Dec() {
  if (Active()) stream_ << std::dec;
}
void CLogRec::Hex() {
  if (Active()) stream_ << std::hex;
}
void CLogRec::Fixed() {
  if (Active()) stream_ << std::fixed;
}
void CLogRec::Scientific() {
  if (Active()) stream_ << std::scientific;
}

void CLogRec::Commit() {
  if (sender_ == nullptr) return;
  stream_.flush();
  if (sender_->IsEnabled(line_.level)) {
    SYSTEMTIME local = {};
    ::GetLocalTime(&local);
    // The conversion applies no time zone, so the stamp keeps local time and FormatTime gets the
    // same hour back.
    FILETIME stamp = {};
    ::SystemTimeToFileTime(&local, &stamp);
    // The high half is widened before the shift because a DWORD has only 32 bits: high 1 and low 2
    // give 4294967298.
    line_.time = (static_cast<uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
    line_.text = stream_.str();
    sender_->Send(line_);
  }
  // This resets the error flags, not the text, so a Commit called before destruction is followed
  // by the destructor sending the same text again.
  stream_.clear();
  line_.text.clear();
}

}  // namespace qvl::logger
