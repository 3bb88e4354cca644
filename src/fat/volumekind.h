// What a volume that is not FAT holds, as far as its first sectors tell: the
// words the engine's refusal uses to name it.
#pragma once

#include <string>

#include "fat/lebytes.h"

namespace fat {

// A description of the volume by its first bytes (at least 4096 of them give
// every answer): "an exFAT file system", "an NTFS file system", "an ext2",
// "ext3" or "ext4 file system", "a partition table of a whole disk", "only
// zeros", or empty when none of these is recognised.
std::string DescribeForeignVolume(Bytes head);

}  // namespace fat
