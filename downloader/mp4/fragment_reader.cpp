#include "mp4/fragment_reader.h"

#include "base/byte_order.h"
#include "mp4/fragment_flags.h"

#include <limits>

namespace zarn {
namespace {

constexpr uint32_t FourCc(const char (&type)[5]) {
  return (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) | (uint32_t(uint8_t(type[2])) << 8) |
         uint8_t(type[3]);
}

constexpr uint32_t kMoof = FourCc("moof");
constexpr uint32_t kTraf = FourCc("traf");
constexpr uint32_t kTfhd = FourCc("tfhd");
constexpr uint32_t kTfdt = FourCc("tfdt");
constexpr uint32_t kTrun = FourCc("trun");
constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kLargeBoxHeader = 16;

uint64_t GetU64BE(const uint8_t* p) { return (uint64_t{GetU32BE(p)} << 32) | GetU32BE(p + 4); }

// A box's size from its header: the 32-bit size, the 64-bit one after the type when that is
// 1, or all that is left when it is 0. header: 8 or 16; false when the size cannot be.
bool BoxSize(const uint8_t* head, uint64_t available, uint64_t& size, uint64_t& header) {
  const uint32_t small = GetU32BE(head);
  header = small == 1 ? kLargeBoxHeader : kBoxHeader;
  if (available < header) return false;
  size = small == 1 ? GetU64BE(head + 8) : small == 0 ? available : small;
  return size >= header && size <= available;
}

}  // namespace

CFragmentReader::CFragmentReader(IByteSource& source) : source_(source), fileSize_(source.size()) {}

bool CFragmentReader::Fault() {
  error_ = kErrorInvalidData;
  done_ = true;
  return false;
}

uint32_t CFragmentReader::U32(size_t at) const { return GetU32BE(&moof_[at]); }

bool CFragmentReader::NextMoof() {
  while (!done_ && next_ < fileSize_) {
    const uint64_t available = fileSize_ - next_;
    uint8_t head[kLargeBoxHeader];
    const size_t want = static_cast<size_t>(available < kLargeBoxHeader ? available : kLargeBoxHeader);
    if (want < kBoxHeader) return Fault();
    if (uint32_t error = source_.Read(next_, head, want)) {
      error_ = error;
      done_ = true;
      return false;
    }
    uint64_t size = 0;
    uint64_t header = 0;
    if (!BoxSize(head, available, size, header)) return Fault();
    const uint64_t at = next_;
    next_ += size;
    if (GetU32BE(head + 4) != kMoof) continue;
    if (size > kMaxMoofBytes) return Fault();
    moof_.resize(static_cast<size_t>(size));
    if (uint32_t error = source_.Read(at, moof_.data(), moof_.size())) {
      error_ = error;
      done_ = true;
      return false;
    }
    moofOffset_ = at;
    trafNext_ = static_cast<size_t>(header);
    firstTraf_ = true;
    return true;
  }
  done_ = true;
  return false;
}

bool CFragmentReader::ChildAt(size_t at, size_t end, uint32_t& type, size_t& body, size_t& next) const {
  if (end - at < kBoxHeader) return false;
  uint64_t size = 0;
  uint64_t header = 0;
  if (!BoxSize(&moof_[at], end - at, size, header)) return false;
  type = U32(at + 4);
  body = at + static_cast<size_t>(header);
  next = at + static_cast<size_t>(size);
  return true;
}

bool CFragmentReader::ReadTrafHeader(size_t body, size_t end) {
  traf_ = STraf();
  bool haveTfhd = false;
  bool haveTfdt = false;
  uint64_t base = 0;
  bool explicitBase = false;
  bool baseIsMoof = false;
  for (size_t at = body; at < end;) {
    uint32_t type = 0;
    size_t child = 0;
    size_t next = 0;
    if (!ChildAt(at, end, type, child, next)) return Fault();
    const size_t length = next - child;
    if (type == kTfhd) {
      if (length < 8) return Fault();
      const uint32_t flags = U32(child) & 0xFFFFFF;
      traf_.trackId = U32(child + 4);
      size_t field = child + 8;
      // The optional fields, in the order they are stored.
      auto take = [&](uint32_t flag, size_t bytes, auto&& use) {
        if ((flags & flag) == 0) return true;
        if (next - field < bytes) return false;
        use(field);
        field += bytes;
        return true;
      };
      if (!take(kTfhdBaseDataOffset, 8, [&](size_t p) { base = GetU64BE(&moof_[p]); }) ||
          !take(kTfhdSampleDescriptionIndex, 4, [](size_t) {}) ||
          !take(kTfhdDefaultDuration, 4, [&](size_t p) { traf_.defaultDuration = U32(p); }) ||
          !take(kTfhdDefaultSize, 4, [&](size_t p) { traf_.defaultSize = U32(p); }) ||
          !take(kTfhdDefaultFlags, 4, [&](size_t p) { traf_.defaultFlags = U32(p); })) {
        return Fault();
      }
      explicitBase = (flags & kTfhdBaseDataOffset) != 0;
      baseIsMoof = (flags & kTfhdDefaultBaseIsMoof) != 0;
      haveTfhd = true;
    } else if (type == kTfdt) {
      if (length < 4) return Fault();
      const bool wide = moof_[child] == 1;
      if (length < (wide ? 12u : 8u)) return Fault();
      const uint64_t time = wide ? GetU64BE(&moof_[child + 4]) : U32(child + 4);
      if (time > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Fault();
      traf_.decodeTime = static_cast<int64_t>(time);
      haveTfdt = true;
    }
    at = next;
  }
  if (!haveTfhd || !haveTfdt) return Fault();
  traf_.base = explicitBase ? base : (baseIsMoof || firstTraf_) ? moofOffset_ : previousTrafEnd_;
  traf_.dataEnd = traf_.base;
  return true;
}

size_t CFragmentReader::EntrySize() const {
  size_t size = 0;
  for (uint32_t flag : {kTrunSampleDuration, kTrunSampleSize, kTrunSampleFlags, kTrunSampleComposition}) {
    if (trun_.flags & flag) size += 4;
  }
  return size;
}

SFragmentSample CFragmentReader::EntryAt(size_t at, bool first) const {
  SFragmentSample sample;
  sample.duration = traf_.defaultDuration;
  sample.size = traf_.defaultSize;
  uint32_t flags = traf_.defaultFlags;
  if (trun_.flags & kTrunSampleDuration) {
    sample.duration = U32(at);
    at += 4;
  }
  if (trun_.flags & kTrunSampleSize) {
    sample.size = U32(at);
    at += 4;
  }
  if (trun_.flags & kTrunSampleFlags) {
    flags = U32(at);
    at += 4;
  }
  if (trun_.flags & kTrunSampleComposition) sample.composition = static_cast<int32_t>(U32(at));
  if (first && (trun_.flags & kTrunFirstSampleFlags)) flags = trun_.firstFlags;
  sample.sync = (flags & kSampleIsNonSync) == 0;
  return sample;
}

bool CFragmentReader::StartTrun(size_t body, size_t end, SFragmentRun& run) {
  if (end - body < 8) return Fault();
  trun_ = STrun();
  trun_.flags = U32(body) & 0xFFFFFF;
  const uint32_t count = U32(body + 4);
  size_t at = body + 8;
  uint64_t offset = traf_.dataEnd;
  if (trun_.flags & kTrunDataOffset) {
    if (end - at < 4) return Fault();
    const int64_t relative = static_cast<int32_t>(U32(at));
    at += 4;
    if (relative < 0 && static_cast<uint64_t>(-relative) > traf_.base) return Fault();
    offset = traf_.base + static_cast<uint64_t>(relative);  // wraps back for a negative offset
  }
  if (trun_.flags & kTrunFirstSampleFlags) {
    if (end - at < 4) return Fault();
    trun_.firstFlags = U32(at);
    at += 4;
  }
  const size_t entry = EntrySize();
  // Without per-sample fields the box does not bound the count: no run has more samples
  // than a moof could describe with them.
  if (uint64_t{count} * entry > end - at || count > kMaxMoofBytes / 4) return Fault();
  uint64_t bytes = 0;
  uint64_t duration = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SFragmentSample sample = EntryAt(at + i * entry, i == 0);
    bytes += sample.size;
    duration += sample.duration;
    if (bytes > fileSize_) return Fault();
  }
  const uint64_t latest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (duration > latest - static_cast<uint64_t>(traf_.decodeTime)) return Fault();
  if (offset > fileSize_ || bytes > fileSize_ - offset) return Fault();
  trun_.remaining = count;
  trun_.at = at;
  trun_.decodeTime = traf_.decodeTime;
  traf_.decodeTime += static_cast<int64_t>(duration);
  traf_.dataEnd = offset + bytes;
  run.trackId = traf_.trackId;
  run.samples = count;
  run.dataOffset = offset;
  run.bytes = bytes;
  return true;
}

bool CFragmentReader::NextTraf() {
  while (trafNext_ < moof_.size()) {
    uint32_t type = 0;
    size_t body = 0;
    size_t next = 0;
    if (!ChildAt(trafNext_, moof_.size(), type, body, next)) return Fault();
    trafNext_ = next;
    if (type != kTraf) continue;
    if (!ReadTrafHeader(body, next)) return false;
    trunNext_ = body;
    trafEnd_ = next;
    inTraf_ = true;
    return true;
  }
  return false;
}

bool CFragmentReader::NextRun(SFragmentRun& run) {
  while (!done_) {
    while (inTraf_ && trunNext_ < trafEnd_) {
      uint32_t type = 0;
      size_t body = 0;
      size_t next = 0;
      if (!ChildAt(trunNext_, trafEnd_, type, body, next)) return Fault();
      trunNext_ = next;
      if (type == kTrun) return StartTrun(body, next, run);
    }
    if (inTraf_) {
      inTraf_ = false;
      firstTraf_ = false;
      previousTrafEnd_ = traf_.dataEnd;
    }
    if (NextTraf()) continue;
    if (done_) return false;
    if (!NextMoof()) return false;
  }
  return false;
}

bool CFragmentReader::NextSample(SFragmentSample& sample) {
  if (done_ || trun_.remaining == 0) return false;
  sample = EntryAt(trun_.at, trun_.first);
  sample.decodeTime = trun_.decodeTime;
  trun_.decodeTime += sample.duration;  // within the run's total, checked by StartTrun
  trun_.at += EntrySize();
  trun_.first = false;
  --trun_.remaining;
  return true;
}

}  // namespace zarn
