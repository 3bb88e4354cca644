// Builds synthetic volumes and on-disk records byte by byte, for what real
// formatting tools cannot make: damaged structures and odd geometry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class ImageBuilder {
public:
    explicit ImageBuilder(std::size_t size, std::uint8_t fill = 0) : m_bytes(size, fill) {}

    ImageBuilder& U8(std::size_t offset, std::uint8_t value);
    ImageBuilder& U16(std::size_t offset, std::uint16_t value);
    ImageBuilder& U32(std::size_t offset, std::uint32_t value);
    ImageBuilder& U64(std::size_t offset, std::uint64_t value);
    ImageBuilder& Bytes(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    ImageBuilder& Ascii(std::size_t offset, const std::string& text);
    // UTF-16LE code units.
    ImageBuilder& Utf16(std::size_t offset, const std::u16string& text);

    std::size_t size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    void Check(std::size_t offset, std::size_t length) const;
    std::vector<std::uint8_t> m_bytes;
};

// A boot sector of the given file system with plausible geometry, for tests
// that only need a volume to be recognised or rejected by its first sector.
std::vector<std::uint8_t> MakeNtfsBootSector(std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster,
                                             std::uint64_t totalSectors);
std::vector<std::uint8_t> MakeFatBootSector(const std::string& typeLabel);

}  // namespace testing_support
