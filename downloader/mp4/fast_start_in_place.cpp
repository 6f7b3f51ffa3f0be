#include "mp4/fast_start_in_place.h"

#include "base/byte_order.h"
#include "media/media_tag.h"
#include "mp4/top_box.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zarn {
namespace {

constexpr size_t kHeader = 8;
// Bytes of the finished moov's tables at most: per sample stsz 4, stts 8, ctts 8, stss 4;
// per run (chunk) stco 4 or co64 8 and an stsc entry of 12.
constexpr double kBytesPerSample = 24;
constexpr double kBytesPerRun = 20;
constexpr double kMargin = 1.125;
constexpr uint64_t kSlack = 4096;  // the new moov's boxes that the old one has not

}  // namespace

uint64_t CFastStartInPlace::RoomFor(double durationSeconds, uint64_t moovBytes, double samplesPerSecond,
                                    double runsPerSecond) {
  if (!(durationSeconds > 0) || !(samplesPerSecond >= 0) || !(runsPerSecond >= 0)) return 0;
  const double tables = durationSeconds * (samplesPerSecond * kBytesPerSample + runsPerSecond * kBytesPerRun);
  const double room = (static_cast<double>(moovBytes) + tables) * kMargin + kSlack;
  if (!(room <= static_cast<double>(kMaxRoom))) return 0;
  return static_cast<uint64_t>(room);
}

CFastStartInPlace::CFastStartInPlace(std::vector<const SMp4Track*> tracks, std::string title, uint64_t duration)
    : tracks_(std::move(tracks)), title_(std::move(title)), duration_(duration) {}

bool CFastStartInPlace::ReadLayout(IByteSource& source, SLayout& layout, uint32_t& error) const {
  const uint64_t fileSize = source.size();
  uint32_t previous = 0;
  for (uint64_t at = 0; at < fileSize;) {
    uint32_t type = 0;
    uint64_t size = 0;
    if (!TopBoxAt(source, at, fileSize, type, size, error)) return false;
    if (type == FourCc("moov")) {
      if (layout.moovAt != 0 || previous != FourCc("ftyp")) return false;
      layout.moovAt = at;
    } else if (previous == FourCc("moov") && layout.roomSize == 0) {
      // The room is the box right after the moov, and nothing but a plain `free` is.
      if (type != FourCc("free") || size > kMaxRoom) return false;
      layout.roomAt = at;
      layout.roomSize = size;
    } else if (type == FourCc("moof") || type == FourCc("mfra")) {
      if (layout.roomSize == 0 || layout.renamed.size() >= kMaxFragments) return false;
      layout.renamed.push_back(at);
    }
    previous = type;
    at += size;
  }
  return layout.roomSize != 0;
}

uint32_t CFastStartInPlace::Finish(IByteSource& source, IByteSink& file, const std::atomic<bool>* stop) {
  SLayout layout;
  uint32_t error = 0;
  if (!ReadLayout(source, layout, error)) return error != 0 ? error : kErrorNoRoom;
  CFastStart moov(tracks_, title_, duration_);
  if ((error = moov.WriteInPlace(source, file, layout.roomAt, layout.roomSize, stop)) != 0) return error;
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return CFastStart::kErrorStopped;
  // From here on there is no stopping: the renames are a few bytes each.
  for (auto at = layout.renamed.rbegin(); at != layout.renamed.rend(); ++at) {
    if ((error = file.Patch(*at + 4, "free", 4)) != 0) return error;
  }
  // The switch: the old moov's type, its body as it is, the room's first header with its type.
  const uint64_t from = layout.moovAt + 4;
  const uint64_t to = layout.roomAt + kHeader;
  std::vector<uint8_t> span(static_cast<size_t>(to - from));
  if ((error = source.Read(from, span.data(), span.size())) != 0) return error;
  std::memcpy(span.data(), "free", 4);
  std::memcpy(span.data() + (span.size() - 4), "moov", 4);
  return file.Patch(from, span.data(), span.size());
}

}  // namespace zarn
