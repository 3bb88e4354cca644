#include "support/imagebuilder.h"

#include <stdexcept>

namespace testing_support {

void ImageBuilder::Check(std::size_t offset, std::size_t length) const {
    if (offset > m_bytes.size() || length > m_bytes.size() - offset)
        throw std::out_of_range("image builder write past the end of the image");
}

ImageBuilder& ImageBuilder::U8(std::size_t offset, std::uint8_t value) {
    Check(offset, 1);
    m_bytes[offset] = value;
    return *this;
}

ImageBuilder& ImageBuilder::U16(std::size_t offset, std::uint16_t value) {
    Check(offset, 2);
    for (int i = 0; i < 2; ++i) m_bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
}

ImageBuilder& ImageBuilder::U32(std::size_t offset, std::uint32_t value) {
    Check(offset, 4);
    for (int i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
}

ImageBuilder& ImageBuilder::U64(std::size_t offset, std::uint64_t value) {
    Check(offset, 8);
    for (int i = 0; i < 8; ++i) m_bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
}

ImageBuilder& ImageBuilder::Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    Check(offset, bytes.size());
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

ImageBuilder& ImageBuilder::Ascii(std::size_t offset, const std::string& text) {
    Check(offset, text.size());
    std::copy(text.begin(), text.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return *this;
}

ImageBuilder& ImageBuilder::Utf16(std::size_t offset, const std::u16string& text) {
    Check(offset, text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) U16(offset + 2 * i, static_cast<std::uint16_t>(text[i]));
    return *this;
}

std::vector<std::uint8_t> MakeNtfsBootSector(std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster,
                                             std::uint64_t totalSectors) {
    ImageBuilder b(bytesPerSector);
    b.Bytes(0, {0xEB, 0x52, 0x90}).Ascii(3, "NTFS    ");
    b.U16(0x0B, bytesPerSector).U8(0x0D, sectorsPerCluster).U8(0x15, 0xF8);
    b.U64(0x28, totalSectors).U64(0x30, 4).U64(0x38, totalSectors / sectorsPerCluster / 2);
    b.U8(0x40, 0xF6).U8(0x44, 1);  // 1024-byte records, 4096-byte index blocks
    b.U16(510, 0xAA55);
    return b.bytes();
}

std::vector<std::uint8_t> MakeFatBootSector(const std::string& typeLabel) {
    ImageBuilder b(512);
    b.Bytes(0, {0xEB, 0x3C, 0x90}).Ascii(3, "MSWIN4.1");
    b.U16(0x0B, 512).U8(0x0D, 4).U16(0x0E, 1).U8(0x10, 2).U16(0x11, 512).U16(0x13, 8192).U8(0x15, 0xF8);
    if (typeLabel == "FAT32   ") {
        b.U16(0x11, 0).U16(0x13, 0).U32(0x20, 140000).U32(0x24, 1100).U32(0x2C, 2).Ascii(82, typeLabel);
    } else {
        b.U16(0x16, 8).Ascii(54, typeLabel);
    }
    b.U16(510, 0xAA55);
    return b.bytes();
}

}  // namespace testing_support
