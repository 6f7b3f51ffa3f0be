// The hash and size a server's SWF verification asks for, computed from the player file as it
// is fetched, piece by piece: HMAC-SHA256 over the uncompressed file, keyed as the client
// signs its handshake (CHandshake::PlayerSigner), and the uncompressed length.
//
//   offset 0   'F' | 'C' | 'Z'  'W' 'S'     FWS: the rest as is
//                                           CWS: the rest is a zlib stream (RFC 1950)
//                                           ZWS: LZMA, which is not read (kSwfLzma)
//          3   version (1)
//          4   length of the uncompressed file, header included (LE32)
//          8   body
//
// What is hashed is the uncompressed file with the header's first byte as 'F': the 8 header
// bytes and the body as it inflates; its size is the bytes hashed, whatever the header's
// length says. Bytes after the end of a zlib stream are not part of the file. Memory is fixed
// (zlib's window and a 16 KiB slice) and the file is refused beyond maxBytes uncompressed.
// Portable, no I/O. Download thread only.
#pragma once

#include "base/outcome.h"
#include "rtmp/sha256.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct z_stream_s;

namespace zarn {

class CSwfDigest {
 public:
  static constexpr uint64_t kMaxBytes = 64ull << 20;

  explicit CSwfDigest(uint64_t maxBytes = kMaxBytes);
  ~CSwfDigest();
  CSwfDigest(const CSwfDigest&) = delete;
  CSwfDigest& operator=(const CSwfDigest&) = delete;

  // The next bytes of the file: kSwfDetailNone, or why the file gives no digest (then every
  // later call returns the same).
  ESwfDetail Add(const uint8_t* data, size_t size);
  // The file ended: kSwfDetailNone with hash() and size() set, or why not.
  ESwfDetail Finish();

  const Sha256Digest& hash() const { return hash_; }
  uint32_t size() const { return static_cast<uint32_t>(hashed_); }

 private:
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kSliceSize = 16384;

  ESwfDetail TakeHeader(const uint8_t*& data, size_t& size);
  ESwfDetail Inflate(const uint8_t* data, size_t size);
  ESwfDetail Hash(const uint8_t* data, size_t size);

  uint64_t maxBytes_;
  CHmacSha256 hmac_;
  uint8_t header_[kHeaderSize] = {};
  size_t headerHave_ = 0;
  bool compressed_ = false;
  bool streamEnded_ = false;  // the zlib stream reached its end
  std::unique_ptr<z_stream_s> zlib_;
  bool zlibOpen_ = false;
  ESwfDetail failed_ = kSwfDetailNone;
  uint64_t hashed_ = 0;
  Sha256Digest hash_{};
};

}  // namespace zarn
