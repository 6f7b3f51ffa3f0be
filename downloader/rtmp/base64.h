// Base64 encoding (RFC 4648, standard alphabet, with padding), for the RTMP authentication
// schemes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn {

std::string Base64Encode(const uint8_t* data, size_t size);

}  // namespace zarn
