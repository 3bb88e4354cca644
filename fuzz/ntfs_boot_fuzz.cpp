// The NTFS boot sector: signature and geometry checks over any 512 bytes.
#include <cstdint>

#include "ntfs/bootsector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const core::Bytes sector(data, size);
    if (ntfs::HasNtfsSignature(sector)) (void)ntfs::ParseBootSector(sector);
    (void)ntfs::ParseBootSector(sector);
    return 0;
}
