// A log record: a short-lived, stream-like object that collects one message and hands the
// finished line to its sender when it is destroyed.
//
//   CLogRec(sender, kLevelError, L"Item") << L"ID-" << id << L". Failed. Error: " << code;
//
// Owned by the statement or block that makes it and used only by the thread that made it.
// It holds one counted reference on its sender for its whole life, so the sender cannot be
// destroyed while the record exists. Number, bool, pointer and manipulator inserts only act
// while the sender is enabled for the record's level; text inserts always append.
#pragma once

#include "logger/log_line.h"

#include <cstdint>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

namespace qvl::logger {

class ILogSenderBase;

class ILogRecBase {
 public:
  // A record manipulator: applied by operator<<, its result is what the insert returns.
  using Manipulator = ILogRecBase& (*)(ILogRecBase&);

  // The virtual operations, in their fixed slot order. Slots 1 to 18 return the record so
  // inserts chain; slots 19 to 24 return nothing.
  virtual ~ILogRecBase() = default;                               // 0
  virtual ILogRecBase& operator<<(const void* value) = 0;         // 1
  virtual ILogRecBase& operator<<(long double value) = 0;         // 2
  virtual ILogRecBase& operator<<(double value) = 0;              // 3
  virtual ILogRecBase& operator<<(float value) = 0;               // 4
  virtual ILogRecBase& operator<<(unsigned long long value) = 0;  // 5
  virtual ILogRecBase& operator<<(long long value) = 0;           // 6
  virtual ILogRecBase& operator<<(unsigned long value) = 0;       // 7
  virtual ILogRecBase& operator<<(long value) = 0;                // 8
  virtual ILogRecBase& operator<<(unsigned int value) = 0;        // 9
  virtual ILogRecBase& operator<<(int value) = 0;                 // 10
  virtual ILogRecBase& operator<<(unsigned short value) = 0;      // 11
  virtual ILogRecBase& operator<<(short value) = 0;               // 12
  virtual ILogRecBase& operator<<(bool value) = 0;                // 13
  virtual ILogRecBase& operator<<(const std::wstring& text) = 0;  // 14
  virtual ILogRecBase& operator<<(const wchar_t* text) = 0;       // 15, null inserts nothing
  virtual ILogRecBase& operator<<(const std::string& utf8) = 0;   // 16, UTF-8
  virtual ILogRecBase& operator<<(const char* utf8) = 0;          // 17, UTF-8, null inserts nothing
  virtual ILogRecBase& operator<<(Manipulator manipulator) = 0;   // 18
  virtual void EndLine() = 0;                                     // 19
  virtual void Dec() = 0;                                         // 20
  virtual void Hex() = 0;                                         // 21
  virtual void Fixed() = 0;                                       // 22
  virtual void Scientific() = 0;                                  // 23
  virtual void Commit() = 0;                                      // 24

  // Conveniences outside the table, so call sites can write what they would write on a
  // wide stream: a single character is text, and std::hex, std::dec, std::fixed,
  // std::scientific and std::endl map to the record's own operations (other standard
  // manipulators are ignored; without these overloads they would print as a bool).
  ILogRecBase& operator<<(wchar_t character);
  ILogRecBase& operator<<(std::ios_base& (*manipulator)(std::ios_base&));
  ILogRecBase& operator<<(std::wostream& (*manipulator)(std::wostream&));
};

// The record manipulators: rec << qvl::logger::hex << value.
ILogRecBase& endl(ILogRecBase& rec);
ILogRecBase& dec(ILogRecBase& rec);
ILogRecBase& hex(ILogRecBase& rec);
ILogRecBase& fixed(ILogRecBase& rec);
ILogRecBase& scientific(ILogRecBase& rec);

class CLogRec final : public ILogRecBase {
 public:
  // Takes a reference on sender (which may be null: then the record does nothing).
  CLogRec(ILogSenderBase* sender, int level, const std::wstring& tag);
  // Commits, then drops the reference (which may destroy the sender).
  ~CLogRec() override;
  // A record holds a reference; copies or moves would commit and release twice.
  CLogRec(const CLogRec&) = delete;
  CLogRec& operator=(const CLogRec&) = delete;

  using ILogRecBase::operator<<;
  ILogRecBase& operator<<(const void* value) override;
  ILogRecBase& operator<<(long double value) override;
  ILogRecBase& operator<<(double value) override;
  ILogRecBase& operator<<(float value) override;
  ILogRecBase& operator<<(unsigned long long value) override;
  ILogRecBase& operator<<(long long value) override;
  ILogRecBase& operator<<(unsigned long value) override;
  ILogRecBase& operator<<(long value) override;
  ILogRecBase& operator<<(unsigned int value) override;
  ILogRecBase& operator<<(int value) override;
  ILogRecBase& operator<<(unsigned short value) override;
  ILogRecBase& operator<<(short value) override;
  ILogRecBase& operator<<(bool value) override;
  ILogRecBase& operator<<(const std::wstring& text) override;
  ILogRecBase& operator<<(const wchar_t* text) override;
  ILogRecBase& operator<<(const std::string& utf8) override;
  ILogRecBase& operator<<(const char* utf8) override;
  ILogRecBase& operator<<(Manipulator manipulator) override;
  void EndLine() override;
  void Dec() override;
  void Hex() override;
  void Fixed() override;
  void Scientific() override;
  // Sends everything inserted since construction (the stream is not emptied).
  void Commit() override;

 private:
  // Asked at every non-text insert: the threshold may not admit this record's level.
  bool Active() const;
  template <typename T>
  ILogRecBase& InsertIfActive(const T& value);

  ILogSenderBase* sender_;  // one counted reference, taken by the constructor
  SLogLine line_;
  std::wostringstream stream_;
};

}  // namespace qvl::logger
