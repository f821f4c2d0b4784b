// Memory for whole pictures, decoded or converted: a picture spanning whole
// huge pages gets them, since in 4 KiB pages a 1080p picture costs hundreds
// of page faults when first written (more than a thousand for an RGB one)
// and a TLB miss every few rows when read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalvimo::media {

// Aligned to 64 bytes at least; freed with std::free. Nothing when out of
// memory. Not zeroed.
std::uint8_t* AllocatePicture(std::size_t size);

} // namespace kalvimo::media
