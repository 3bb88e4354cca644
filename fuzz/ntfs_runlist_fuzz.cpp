// NTFS run lists: every entry read stays inside the bytes given.
#include <cstdint>

#include "ntfs/runlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ntfs::RunListReader reader(core::Bytes(data, size), 0);
    ntfs::RunEntry entry;
    for (int i = 0; i < 100000 && reader.Next(entry) == ntfs::RunListReader::Step::Entry; ++i) {
    }
    return 0;
}
