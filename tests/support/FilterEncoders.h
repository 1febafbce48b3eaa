#pragma once

// Encoders for the PDF filters other than Flate and DCT, so that tests can store data the way
// older or text-safe files do.

#include <string>

namespace skervo::testing
{

// Hex digits ending in ">", a line break after every 32 bytes.
std::string hexEncode(const std::string& data);
// ASCII85 groups ending in "~>", "z" for a group of four zero bytes.
std::string ascii85Encode(const std::string& data);
// LZW codes, most significant bit first, widening one code early when `earlyChange` is 1.
std::string lzwEncode(const std::string& data, int earlyChange = 1);
// Literal runs of at most 128 bytes, ending in the end-of-data byte.
std::string runLengthEncode(const std::string& data);

} // namespace skervo::testing
