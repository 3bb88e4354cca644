// One MFT record: the update sequence, then the parse for its details and its
// file name, as the walk does for every record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ntfs/fixup.h"
#include "ntfs/mftrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Record sizes from 256 bytes to 4096, as volumes have them.
    for (const std::size_t recordSize : {1024u, 4096u, 256u}) {
        std::vector<std::uint8_t> record(recordSize, 0);
        std::memcpy(record.data(), data, std::min(size, recordSize));
        ntfs::ApplyFixups(record);
        CMFTRecord parser;
        if (parser.SetDriveInfo(0, static_cast<DWORD>(recordSize), 4096) != 0) continue;
        parser.ParseRecord(record.data(), static_cast<DWORD>(recordSize), nullptr, CMFTRecord::Mode::Detail);
        parser.ParseFileName(record.data(), static_cast<DWORD>(recordSize));
    }
    return 0;
}
