#include "ntfs/efsimage.h"

#include <cstring>

namespace ntfs {
namespace {

template <std::size_t N>
void PutUtf16(std::array<std::uint8_t, N>& b, std::size_t at, const char* ascii) {
    for (std::size_t i = 0; ascii[i]; ++i) {
        b[at + 2 * i] = static_cast<std::uint8_t>(ascii[i]);
        b[at + 2 * i + 1] = 0;
    }
}

template <std::size_t N>
void PutBytes(std::array<std::uint8_t, N>& b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    for (auto v : bytes) b[at++] = v;
}

template <std::size_t N>
void PutU32(std::array<std::uint8_t, N>& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, kEfsSegmentHeaderSize> SegmentHeaderTemplate() {
    std::array<std::uint8_t, kEfsSegmentHeaderSize> h{};
    PutBytes(h, 0x01, {0x02, 0x01});
    PutUtf16(h, 0x04, "GURE");
    PutBytes(h, 0x18, {0xF0, 0x01});
    PutBytes(h, 0x1E, {0x01});
    PutBytes(h, 0x22, {0x01});
    PutBytes(h, 0x26, {0x10, 0x10, 0x0C, 0x01, 0x01});
    PutBytes(h, 0x2E, {0x01});
    return h;
}

}  // namespace

std::array<std::uint8_t, kEfsFileHeaderSize> EfsFileHeader() {
    std::array<std::uint8_t, kEfsFileHeaderSize> h{};
    PutBytes(h, 0x00, {0x00, 0x01, 0x00, 0x00});
    PutUtf16(h, 0x04, "ROBS");
    PutBytes(h, 0x14, {0x1E});
    PutUtf16(h, 0x18, "NTFS");
    PutBytes(h, 0x2C, {0x02});
    PutBytes(h, 0x30, {0x10, 0x19, 0x28, 0x02});
    PutUtf16(h, 0x36, "GURE");
    return h;
}

std::array<std::uint8_t, kEfsStreamHeaderSize> EfsStreamHeader(bool split, std::uint32_t size) {
    std::array<std::uint8_t, kEfsStreamHeaderSize> h{};
    PutBytes(h, 0x00, {0x2A});
    PutUtf16(h, 0x04, "NTFS");
    PutBytes(h, 0x18, {0x0E});
    PutUtf16(h, 0x1C, "::$DATA");
    PutBytes(h, 0x2B, {0x40});
    PutUtf16(h, 0x2E, "GURE");
    PutBytes(h, 0x42, {0xF0, 0x01});
    PutBytes(h, 0x50, {0x0E, 0x0E, 0x0C, 0x01, 0x01});
    if (split) {
        PutBytes(h, 0x2B, {0x02, 0x01});
        size = kEfsSegmentSize;
    }
    PutU32(h, 0x46, size);
    PutU32(h, 0x4A, size);
    PutU32(h, 0x56, size);
    return h;
}

std::vector<std::uint8_t> SplitIntoSegments(const std::vector<std::uint8_t>& data, std::uint64_t itemSize) {
    const std::size_t full = data.size() / kEfsSegmentSize;
    const std::size_t rest = data.size() % kEfsSegmentSize;
    std::vector<std::uint8_t> out(data.size() + full * kEfsSegmentHeaderSize);
    auto header = SegmentHeaderTemplate();
    PutU32(header, 0x1C, kEfsSegmentSize);
    PutU32(header, 0x20, kEfsSegmentSize);
    PutU32(header, 0x2C, kEfsSegmentSize);
    const std::size_t stride = kEfsSegmentSize + kEfsSegmentHeaderSize;
    for (std::size_t i = 0; i < full; ++i) {
        std::memcpy(out.data() + i * stride, data.data() + i * kEfsSegmentSize, kEfsSegmentSize);
        header[0x12] = static_cast<std::uint8_t>(i + 1);
        header[0x13] = static_cast<std::uint8_t>((i + 1) >> 8);
        if (i + 1 == full) {
            header[1] = 0xAE;
            header[2] = 0x00;
            const auto last = static_cast<std::uint32_t>(itemSize % kEfsSegmentSize);
            PutU32(header, 0x1C, last);
            PutU32(header, 0x20, last);
            PutU32(header, 0x2C, last);
        }
        std::memcpy(out.data() + i * stride + kEfsSegmentSize, header.data(), kEfsSegmentHeaderSize);
    }
    std::memcpy(out.data() + full * stride, data.data() + full * kEfsSegmentSize, rest);
    return out;
}

}  // namespace ntfs
