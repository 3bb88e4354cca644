// What the system's page cache holds of a file or block device, asked of the
// kernel page by page (mincore on a mapping that is never touched, so asking
// brings nothing in).
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

std::uint64_t PageSize();

// Whether the kernel tells this process the truth about `fd`'s pages: it does
// for a file or device the process owns or may write (or as root); of any
// other it says every page is cached.
bool CacheResidencyVisible(int fd);

// One flag a page for the pages from `from` to `until` (both on page
// boundaries): bit 0 set where the page is cached. False when the kernel
// cannot say (no mapping to be had).
bool CachedPages(int fd, std::uint64_t from, std::uint64_t until, std::vector<unsigned char>& flags);

}  // namespace platform
