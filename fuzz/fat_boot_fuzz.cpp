// The FAT boot sector: the type decision and the geometry check.
#include <cstdint>

#include "fat/bootsector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fat::Bytes sector(data, size);
    const auto boot = fat::ParseBootSector(sector);
    if (const auto type = fat::DecideFatType(sector)) (void)fat::GeometryUsable(boot, *type);
    return 0;
}
