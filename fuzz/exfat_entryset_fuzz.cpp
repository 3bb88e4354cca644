// exFAT directory entry sets at every 32-byte position of the input, deleted
// and in use, with their names, times and name hashes.
#include <cstdint>

#include "exfat/entryset.h"
#include "exfat/upcase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const exfat::UpcaseTable identity;
    for (std::size_t i = 0; i + exfat::kEntrySize <= size; i += exfat::kEntrySize) {
        for (const bool deleted : {true, false}) {
            exfat::EntrySet set;
            if (exfat::ParseEntrySet(core::Bytes(data + i, size - i), deleted, set) != exfat::SetStatus::Ok) continue;
            (void)exfat::ToUtf8(set.name);
            (void)exfat::NameHash(set.name, identity);
            exfat::Stamp stamp{};
            (void)exfat::DecodeTimestamp(set.modifiedTimestamp, stamp);
            int minutes = 0;
            (void)exfat::UtcOffsetMinutes(set.modifiedUtcOffset, minutes);
        }
    }
    // The same bytes as a stored up-case table with whatever checksum they have.
    exfat::UpcaseTable table;
    if (table.Load(core::Bytes(data, size), exfat::TableChecksum(core::Bytes(data, size)))) (void)table.Upcase(0x61);
    return 0;
}
