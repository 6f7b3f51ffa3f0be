#include "rtmp/swf_digest.h"

#include "rtmp/handshake.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zarn {

CSwfDigest::CSwfDigest(uint64_t maxBytes)
    : maxBytes_(maxBytes), hmac_(CHandshake::PlayerSigner()), zlib_(new z_stream_s()) {}

CSwfDigest::~CSwfDigest() {
  if (zlibOpen_) inflateEnd(zlib_.get());
}

ESwfDetail CSwfDigest::Add(const uint8_t* data, size_t size) {
  if (failed_ != kSwfDetailNone) return failed_;
  if (headerHave_ < kHeaderSize) failed_ = TakeHeader(data, size);
  if (failed_ == kSwfDetailNone && size != 0) failed_ = compressed_ ? Inflate(data, size) : Hash(data, size);
  return failed_;
}

ESwfDetail CSwfDigest::Finish() {
  if (failed_ != kSwfDetailNone) return failed_;
  if (headerHave_ < kHeaderSize || (compressed_ && !streamEnded_)) return failed_ = kSwfDetailTruncated;
  hash_ = hmac_.Finish();
  return kSwfDetailNone;
}

ESwfDetail CSwfDigest::TakeHeader(const uint8_t*& data, size_t& size) {
  const size_t take = std::min(size, kHeaderSize - headerHave_);
  std::memcpy(header_ + headerHave_, data, take);
  headerHave_ += take;
  data += take;
  size -= take;
  if (headerHave_ < kHeaderSize) return kSwfDetailNone;
  if (header_[1] != 'W' || header_[2] != 'S') return kSwfDetailNotSwf;
  switch (header_[0]) {
    case 'F':
      break;
    case 'C':
      compressed_ = true;
      if (inflateInit(zlib_.get()) != Z_OK) return kSwfDetailCorrupt;
      zlibOpen_ = true;
      header_[0] = 'F';
      break;
    case 'Z':
      return kSwfDetailLzma;
    default:
      return kSwfDetailNotSwf;
  }
  return Hash(header_, kHeaderSize);
}

// zlib takes at most uInt bytes at a time; the slices keep what is inflated at one go small.
ESwfDetail CSwfDigest::Inflate(const uint8_t* data, size_t size) {
  uint8_t slice[kSliceSize];
  while (size != 0 && !streamEnded_) {
    const size_t part = std::min<size_t>(size, 1u << 20);
    zlib_->next_in = const_cast<Bytef*>(data);
    zlib_->avail_in = static_cast<uInt>(part);
    do {
      zlib_->next_out = slice;
      zlib_->avail_out = sizeof slice;
      const int result = inflate(zlib_.get(), Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return kSwfDetailCorrupt;
      const ESwfDetail hashed = Hash(slice, sizeof slice - zlib_->avail_out);
      if (hashed != kSwfDetailNone) return hashed;
      if (result == Z_STREAM_END) streamEnded_ = true;
      if (result == Z_BUF_ERROR && zlib_->avail_out != 0) break;  // wants more input
    } while (!streamEnded_ && (zlib_->avail_in != 0 || zlib_->avail_out == 0));
    const size_t used = part - zlib_->avail_in;
    data += used;
    size -= used;
    if (used == 0 && !streamEnded_) return kSwfDetailCorrupt;
  }
  return kSwfDetailNone;
}

ESwfDetail CSwfDigest::Hash(const uint8_t* data, size_t size) {
  if (size > maxBytes_ - hashed_) return kSwfDetailTooLarge;
  hmac_.Update(data, size);
  hashed_ += size;
  return kSwfDetailNone;
}

}  // namespace zarn
