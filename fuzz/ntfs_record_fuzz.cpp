// One MFT record: the update sequence, then the gathering of its details as
// the walk does for every record, and the parse of its name and data header.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/fixup.h"
#include "ntfs/itemrecord.h"
#include "ntfs/mftrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Record sizes from 256 bytes to 4096, as volumes have them.
    for (const std::size_t recordSize : {1024u, 4096u, 256u}) {
        std::vector<std::uint8_t> record(recordSize, 0);
        std::memcpy(record.data(), data, std::min(size, recordSize));
        ntfs::ApplyFixups(record);
        CMFTRecord parser;
        if (parser.SetDriveInfo(0, static_cast<DWORD>(recordSize), 4096) != 0) continue;
        parser.ParseRecord(record.data(), static_cast<DWORD>(recordSize));
        ntfs::RecordSource source;
        source.recordSize = static_cast<std::uint32_t>(recordSize);
        ntfs::ItemRecord item;
        ntfs::GatherItem(record, 16, source, item);
        parser.ParseFileName(record.data(), static_cast<DWORD>(recordSize));
    }
    return 0;
}
