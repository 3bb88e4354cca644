// FAT directory entries: long names collected and attached to short entries
// over any run of 32-byte entries, as the walk and the deep scan (whose clusters may start mid-name) collect them.
#include <cstdint>
#include <string>

#include "fat/direntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const bool cutFront : {false, true}) {
        fat::LongNameCollector names(cutFront);
        for (std::size_t i = 0; i + fat::kEntrySize <= size; i += fat::kEntrySize) {
            const fat::DirEntry entry(data + i);
            const std::size_t position = i / fat::kEntrySize;
            if (entry.IsLongName()) {
                names.Collect(entry, position);
                continue;
            }
            std::string name;
            names.Name(entry, position, name);
            (void)fat::TimeText(entry);
            (void)fat::MakeAttributeText(entry.Attributes());
        }
    }
    return 0;
}
