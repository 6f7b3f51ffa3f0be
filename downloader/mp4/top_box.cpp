#include "mp4/top_box.h"

#include "base/byte_order.h"

#include <algorithm>
#include <cstddef>

namespace zarn {
namespace {

constexpr uint64_t kBoxHeader = 8;
constexpr uint64_t kLargeBoxHeader = 16;

}  // namespace

bool TopBoxAt(IByteSource& source, uint64_t offset, uint64_t fileSize, uint32_t& type, uint64_t& size,
              uint32_t& error) {
  if (offset > fileSize) return false;
  const uint64_t available = fileSize - offset;
  if (available < kBoxHeader) return false;
  uint8_t head[kLargeBoxHeader];
  const size_t want = static_cast<size_t>(std::min<uint64_t>(available, kLargeBoxHeader));
  if ((error = source.Read(offset, head, want)) != 0) return false;
  const uint32_t small = GetU32BE(head);
  type = GetU32BE(head + 4);
  uint64_t header = kBoxHeader;
  size = small;
  if (small == 1) {
    if (want < kLargeBoxHeader) return false;
    size = (uint64_t{GetU32BE(head + 8)} << 32) | GetU32BE(head + 12);
    header = kLargeBoxHeader;
  } else if (small == 0) {
    size = available;
  }
  return size >= header && size <= available;
}

}  // namespace zarn
