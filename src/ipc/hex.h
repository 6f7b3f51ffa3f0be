// Hexadecimal text for send-RTMP packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvl::ipc {

// Upper-case digits, high nibble first, no separators.
std::wstring hexEncode(const uint8_t* data, size_t size);

// Pairs of digits, white space allowed anywhere; a lone last digit is dropped. False when a
// pair does not begin with a hexadecimal digit ("ZZ").
bool hexDecode(const std::wstring& text, std::vector<uint8_t>& bytes);

}  // namespace qvl::ipc
