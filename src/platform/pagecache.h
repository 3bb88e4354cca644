// What the system's page cache holds of a file or block device, asked of the
// kernel page by page (mincore on a mapping that is never touched, so asking
// brings nothing in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

std::uint64_t PageSize();

// Whether the kernel tells this process the truth about `fd`'s pages: it does
// for a file or device the process owns or may write (or as root); of any
// other it says every page is cached.
bool CacheResidencyVisible(int fd);

// How much of a stretch of `fd` the page cache holds.
enum class Residency {
    All,
    None,
    Some,
    // The system cannot say without a mapping (no cachestat): ask a CacheView.
    Unknown,
};
// Asked of the kernel by counting the stretch's cached pages (cachestat), with
// no mapping to make and take down and no page looked up one by one: cheap
// enough for every request of a scan, and one helper's asking never waits on
// another's. `from` and `until` on page boundaries. Like mincore, it says
// nothing true of a file the process may not write (see above).
Residency CacheResidency(int fd, std::uint64_t from, std::uint64_t until);

// A stretch of a file or device seen through a mapping that the system never
// reads ahead for: which of its pages the cache holds (asked without bringing
// any in), and copies of those. A read through the file would start the
// system's read-ahead wherever an earlier read left its mark, and that
// read-ahead would bring in the pages after it, which the next look would
// take for pages held before.
class CacheView {
public:
    // `from` and `until` on page boundaries. Without `ask`, the kernel is
    // not asked what it holds (the caller knows): the view only maps.
    CacheView(int fd, std::uint64_t from, std::uint64_t until, bool ask = true);
    ~CacheView();
    CacheView(const CacheView&) = delete;
    CacheView& operator=(const CacheView&) = delete;

    // False when the kernel could not say (no mapping to be had).
    bool Known() const { return m_known; }
    std::size_t Pages() const { return m_flags.size(); }
    bool Cached(std::size_t page) const { return (m_flags[page] & 1) != 0; }
    // Every page of the stretch is cached (as far as the kernel can say).
    bool AllCached() const;
    // Copies `size` bytes at `offset` (inside the stretch, on cached pages)
    // from the cache; false when they cannot be had that way (a page gone
    // meanwhile whose read fails, or a kernel that cannot fill a mapping
    // ahead): nothing is copied then.
    bool Copy(std::uint64_t offset, std::uint8_t* out, std::size_t size) const;
    // Maps every page of the stretch in (false when a read fails), and the
    // stretch's first byte as mapped.
    bool MapIn() const;
    const std::uint8_t* Bytes() const { return static_cast<const std::uint8_t*>(m_map); }

private:
    std::uint64_t m_from;
    std::size_t m_length = 0;
    void* m_map = nullptr;
    bool m_known = false;
    std::vector<unsigned char> m_flags;
};

// Runs `look` over `size` bytes of `fd` at `offset` seen in place, through a
// read-only mapping with no copy, where the page cache holds every page of
// them. False, with `look` not run or cut short, when a page is not cached
// (looking would read it in), when the data (`length` bytes) ends before, or
// when the file shrinks under the look (the SIGBUS the system then raises is
// caught): the caller reads the bytes instead. `look` runs with SIGBUS caught
// and may be left at any point: it must not allocate memory, take a lock or
// own anything that needs destroying.
bool LookAtCached(int fd, std::uint64_t length, std::uint64_t offset, std::size_t size,
                  const std::function<void(const std::uint8_t*)>& look);

// Puts `size` bytes of `fd` at `offset` in place at `at` (a page boundary
// inside memory of this process's own mappings, such as a large block of
// largebuffer.h) where the page cache holds every page of them: the cached
// pages are mapped there copy-on-write, with no copy and no fresh page, and a
// write to them changes this process's copy of that one page, never the file.
// The pages then follow the file as long as they are not written (a write to
// the file shows through). `offset` and `size` on page boundaries; the bytes
// must lie inside the data (`length`), whose last page counts whole. False,
// with `at` fresh zeroed memory again, when a page is not cached (mapping it
// would read it in), when the kernel cannot map or fill the pages, or when
// the look at the cache cannot be had: the caller reads the bytes instead.
bool MapCachedAt(int fd, std::uint64_t length, std::uint64_t offset, std::size_t size, void* at);

// MapCachedAt's pages are watched: where the system has let one go and
// cannot read it again when it is touched (the medium is gone, the image was
// cut short), the page reads as zeros from then on instead of the touch
// raising SIGBUS and ending the process; MappedPagesLost counts such pages.
// A block whose memory is given back or moved tells it here (largebuffer).
void ForgetMappedPages(const void* from, std::size_t size);
// False when not every watched stretch could be watched at its new place.
bool MovedMappedPages(const void* from, std::size_t size, const void* to);
std::uint64_t MappedPagesLost();

// A second descriptor on the file or device behind `fd` whose reads go past
// the page cache (O_DIRECT): nothing they read enters the cache, and they
// start no read-ahead. -1 when the system offers none; `memoryAlign` and
// `offsetAlign` get what its reads' buffers, offsets and lengths must be
// multiples of.
int OpenPastCache(int fd, std::uint32_t& memoryAlign, std::uint32_t& offsetAlign);

}  // namespace platform
