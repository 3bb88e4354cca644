// exFAT boot regions: signature, checksum sector and geometry bounds.
#include <cstdint>

#include "exfat/bootregion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    exfat::BootError error{};
    (void)exfat::ParseBootRegion(exfat::Bytes(data, size), 0, error);
    (void)exfat::ParseBootRegion(exfat::Bytes(data, size), size, error);
    return 0;
}
