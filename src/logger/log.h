// The logging call-site idiom:
//
//   LOG_ERROR(L"Item") << L"ID-" << id << L". Failed to run downloader exe. Error: " << status;
//
// The macro gets the sender, asks IsEnabled and only then builds the record; with the level
// off nothing is formatted or allocated. The record commits when the statement ends.
// GetLogSender and IsLevelEnabled are inline and lock-free, so a disabled site is a load
// and two compares.
#pragma once

#include "logger/log_level.h"
#include "logger/log_rec.h"
#include "logger/log_sender.h"

#define QVL_LOG(level, tag)                                                     \
  if (::qvl::logger::CLogSender* qvlLogSender_ = ::qvl::logger::GetLogSender(); \
      qvlLogSender_ == nullptr || !qvlLogSender_->IsLevelEnabled(level)) {      \
  } else                                                                        \
    ::qvl::logger::CLogRec(qvlLogSender_, (level), (tag))

#define LOG_ERROR(tag) QVL_LOG(::qvl::logger::kLevelError, tag)
#define LOG_WARNING(tag) QVL_LOG(::qvl::logger::kLevelWarning, tag)
#define LOG_INFO(tag) QVL_LOG(::qvl::logger::kLevelInfo, tag)
#define LOG_TRACE(tag) QVL_LOG(::qvl::logger::kLevelTrace, tag)
