// The raw image of an encrypted file, as the system's raw encrypted-file
// import reads it: a file header, the encryption metadata stream, a stream
// header, and the encrypted data, cut into 64 KiB segments with a header
// behind each full one when the file is larger than 64 KiB.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ntfs {

constexpr std::size_t kEfsFileHeaderSize = 66;
constexpr std::size_t kEfsStreamHeaderSize = 554;
constexpr std::size_t kEfsSegmentHeaderSize = 512;
constexpr std::uint32_t kEfsSegmentSize = 65536;

std::array<std::uint8_t, kEfsFileHeaderSize> EfsFileHeader();
// The stream header for data of `size` bytes, or for split data.
std::array<std::uint8_t, kEfsStreamHeaderSize> EfsStreamHeader(bool split, std::uint32_t size);
// Splits `data` into 64 KiB segments, each full one followed by a segment
// header; the last full segment's header carries `itemSize` modulo 64 KiB.
std::vector<std::uint8_t> SplitIntoSegments(const std::vector<std::uint8_t>& data, std::uint64_t itemSize);

}  // namespace ntfs
