#pragma once

// A bound on what a chain of Flate filters inflates to, found without keeping the output.
// qpdf decodes a stream in full whatever the image dictionary declares, so a few megabytes of
// crafted Flate data could otherwise make it allocate gigabytes. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skervo
{

// True when `levels` nested Flate decodings of `data` produce more than `limit` bytes. Data that
// zlib rejects counts as not exceeding: whoever decodes it next decides what it is worth.
bool inflatesBeyond(const std::vector<std::uint8_t>& data, std::size_t levels, std::uint64_t limit);

} // namespace skervo
