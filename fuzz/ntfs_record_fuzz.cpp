// One MFT record: the update sequence, then the gathering of its details as
// the walk does for every record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/fixup.h"
#include "ntfs/itemrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Record sizes from 256 bytes to 4096, as volumes have them.
    for (const std::size_t recordSize : {1024u, 4096u, 256u}) {
        std::vector<std::uint8_t> record(recordSize, 0);
        std::memcpy(record.data(), data, std::min(size, recordSize));
        ntfs::ApplyFixups(record);
        ntfs::RecordSource source;
        source.recordSize = static_cast<std::uint32_t>(recordSize);
        ntfs::ItemRecord item;
        ntfs::GatherItem(record, 16, source, item);
    }
    return 0;
}
