#include "platform/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/lasterror.h"
#include "platform/pagecache.h"

namespace platform {

std::uint64_t DescriptorLength(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// How far past a read the system's read-ahead can reach (twice its window,
// with room for windows of up to 16 MiB) ...
constexpr std::uint64_t kReadAheadReach = 32ull << 20;
// ... and how much further the cache is looked at in one go.
constexpr std::uint64_t kLookAhead = 64ull << 20;

int SystemAdvice(int fd, std::int64_t offset, std::int64_t length, int advice) {
    return ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), advice);
}

}  // namespace

PosixDevice::PosixDevice(int fd, bool writable, bool blockDevice)
    : m_fd(fd),
      m_writable(writable),
      m_blockDevice(blockDevice),
      m_advisor(SystemAdvice),
      m_residencyVisible(CacheResidencyVisible(fd)) {}

void PosixDevice::AdviseReads(ReadPattern pattern) {
    if (m_fd < 0) return;
    // For the whole file (length 0).
    m_advisor(m_fd, 0, 0, pattern == ReadPattern::Planned ? POSIX_FADV_RANDOM : POSIX_FADV_NORMAL);
}

void PosixDevice::DropCached(std::uint64_t offset, std::uint64_t size) {
    // Length 0 would mean "to the end of the file".
    if (m_fd < 0 || size == 0) return;
    // The system gives back only pages wholly inside the range: widen it to
    // whole pages, or a page that two reads share would be left behind every
    // time, over a whole disk.
    const std::uint64_t page = PageSize();
    const std::uint64_t from = offset / page * page;
    const std::uint64_t until = (offset + size + page - 1) / page * page;
    m_advisor(m_fd, static_cast<std::int64_t>(from), static_cast<std::int64_t>(until - from), POSIX_FADV_DONTNEED);
}

bool PosixDevice::Extent(std::uint64_t offset, bool& hole, std::uint64_t& until) {
    if (m_blockDevice || m_fd < 0 || !m_holesTold.load(std::memory_order_relaxed)) return false;
    {
        std::lock_guard lock(m_extentMutex);
        if (offset >= m_extentFrom && offset < m_extentUntil) {
            hole = m_extentHole;
            until = m_extentUntil;
            return true;
        }
    }
    const std::uint64_t length = Length();
    if (offset >= length) return false;
    const off_t data = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno != ENXIO) {
        // A file system that tells nothing of holes: every byte is data.
        m_holesTold.store(false, std::memory_order_relaxed);
        return false;
    }
    if (data < 0 || static_cast<std::uint64_t>(data) > offset) {
        // ENXIO: no data from here to the end.
        hole = true;
        until = data < 0 ? length : static_cast<std::uint64_t>(data);
    } else {
        const off_t next = ::lseek(m_fd, static_cast<off_t>(offset), SEEK_HOLE);
        if (next < 0) return false;
        hole = false;
        until = static_cast<std::uint64_t>(next);
    }
    if (until <= offset) return false;
    std::lock_guard lock(m_extentMutex);
    m_extentFrom = offset;
    m_extentUntil = until;
    m_extentHole = hole;
    return true;
}

void PosixDevice::ForgetExtent() {
    std::lock_guard lock(m_extentMutex);
    m_extentFrom = m_extentUntil = 0;
}

bool PosixDevice::Hole(std::uint64_t offset, std::size_t size) {
    bool hole = false;
    std::uint64_t until = 0;
    return size != 0 && Extent(offset, hole, until) && hole && until >= offset + size;
}

DWORD PosixDevice::ReadLeavingCache(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The holes of a sparse image read as zeros with no read at all (a read
    // would make zeroed pages for them, and a read past the cache would still
    // cost a request); the data between them is read as below.
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, std::max(offset, Length()));
    std::uint64_t at = offset;
    while (at < end) {
        bool hole = false;
        std::uint64_t until = end;
        if (!Extent(at, hole, until)) {
            hole = false;
            until = end;
        }
        until = std::min(until, end);
        const auto n = static_cast<std::size_t>(until - at);
        if (hole) {
            std::memset(out + (at - offset), 0, n);
            done += n;
        } else {
            std::size_t got = 0;
            const DWORD error = ReadDataLeavingCache(at, out + (at - offset), n, got);
            done += got;
            if (error != ERROR_SUCCESS) return error;
            if (got < n) break;  // the end of the data
        }
        at = until;
    }
    return ERROR_SUCCESS;
}

DWORD PosixDevice::ReadDataLeavingCache(std::uint64_t offset, std::uint8_t* out, std::size_t size,
                                        std::size_t& done) {
    done = 0;
    if (size == 0) return ERROR_SUCCESS;
    // Which of the pages the read touches the cache holds before it: those
    // are copied from the cache, the others read from the medium without
    // entering it. Holes of a sparse file and never-written stretches count
    // as not held, or the zeroed pages the system makes for them would stay.
    const std::uint64_t page = PageSize();
    const std::uint64_t first = offset / page * page;
    // A mapping reads zeros past the end of the data, up to its page's end.
    const std::uint64_t length = Length();
    const std::uint64_t end = std::min<std::uint64_t>(offset + size, std::max(offset, length));
    if (end == offset) return ERROR_SUCCESS;
    const std::uint64_t last = (end + page - 1) / page * page;
    // No read-ahead reaches past the end of the data.
    const std::uint64_t dataEnd = (length + page - 1) / page * page;
    const std::uint64_t reach = std::min(last + kReadAheadReach, dataEnd);
    const std::uint64_t lookUntil = std::min(last + kReadAheadReach + kLookAhead, dataEnd);
    // A read of cached pages through the file is the cheapest copy there is,
    // but it starts the system's read-ahead where an earlier read left its
    // mark: safe only where everything that read-ahead could reach is cached
    // already, so that it brings nothing in. Such stretches are looked for
    // ahead of the reads, a long way at once, and remembered.
    if (m_residencyVisible && m_cacheOnlyReads.load(std::memory_order_relaxed) &&
        KnownCached(first, reach)) {
        done = CopyCached(offset, out, static_cast<std::size_t>(end - offset));
        if (offset + done == end) return ERROR_SUCCESS;
        ForgetCached();  // a page left the cache meanwhile: look again
    }
    // What the cache holds of the read, counted without a mapping where the
    // system can (one call, whatever the read's length); a mapping's mincore
    // answers page by page where it cannot, or where the read is partly cached.
    const Residency told = m_residencyVisible ? CacheResidency(m_fd, first, last) : Residency::Unknown;
    if (done == 0 && told == Residency::None) {
        // Nothing of it cached: all from the medium, past the cache.
        return ReadFromMedium(offset, out, static_cast<std::size_t>(end - offset), done);
    }
    std::optional<CacheView> view;
    if (told != Residency::All) view.emplace(m_residencyVisible ? m_fd : -1, first, last);
    const bool allCached = told == Residency::All || (view && view->AllCached());
    if (done == 0 && allCached && m_cacheOnlyReads.load(std::memory_order_relaxed) && !UncachedWithin(last, reach)) {
        if (lookUntil > last && CacheResidency(m_fd, last, lookUntil) == Residency::All) {
            NoteCached(first, lookUntil, 0);
        } else if (lookUntil > last) {
            const CacheView beyond(m_fd, last, lookUntil);
            std::size_t p = 0;
            while (beyond.Known() && p < beyond.Pages() && beyond.Cached(p)) ++p;
            const bool all = beyond.Known() && p == beyond.Pages();
            // Where the cache ends, reads nearby copy through the mapping until they pass it.
            NoteCached(first, last + p * page, all ? 0 : last + p * page);
        } else {
            NoteCached(first, last, 0);
        }
        if (KnownCached(first, reach)) {
            done = CopyCached(offset, out, static_cast<std::size_t>(end - offset));
            if (offset + done == end) return ERROR_SUCCESS;
        }
    }
    // Page by page from here (the cache changed under the copy, or holds
    // part of the read).
    if (!view) view.emplace(m_fd, first, last);
    const bool known = view->Known();
    std::uint64_t at = offset + done;
    while (at < end) {
        // The run of pages from `at` that are all held, or all not.
        std::size_t p = static_cast<std::size_t>((at - first) / page);
        const bool cached = !known || view->Cached(p);
        std::uint64_t until = end;
        if (known) {
            while (p + 1 < view->Pages() && view->Cached(p + 1) == cached) ++p;
            until = std::min<std::uint64_t>(end, first + (p + 1) * page);
        }
        const auto want = static_cast<std::size_t>(until - at);
        std::size_t got = 0;
        if (known && cached && view->Copy(at, out + (at - offset), want)) {
            got = want;
        } else if (cached) {
            got = CopyCached(at, out + (at - offset), want);
        }
        // What could not be copied from the cache comes from the medium (all
        // of a cached run where the kernel neither maps pages in ahead nor
        // reads without waiting: from the cache after all).
        std::size_t more = 0;
        DWORD error = ERROR_SUCCESS;
        if (got < want) {
            error = known && cached && !m_cacheOnlyReads.load(std::memory_order_relaxed)
                        ? ReadAt(at + got, out + (at - offset) + got, want - got, more)
                        : ReadFromMedium(at + got, out + (at - offset) + got, want - got, more);
        }
        got += more;
        done += got;
        at += got;
        if (error != ERROR_SUCCESS) return error;
        if (got < want) break;  // the end of the data
    }
    return ERROR_SUCCESS;
}

bool PosixDevice::LookAtCached(std::uint64_t offset, std::size_t size,
                               const std::function<void(const std::uint8_t*)>& look) {
    // Where the kernel does not say what it holds, a look could bring pages in.
    if (!m_residencyVisible) return false;
    return platform::LookAtCached(m_fd, Length(), offset, size, look);
}

bool PosixDevice::MapCached(std::uint64_t offset, std::size_t size, void* at) {
    // Where the kernel does not say what it holds, mapping could bring pages in.
    if (!m_residencyVisible) return false;
    return MapCachedAt(m_fd, Length(), offset, size, at);
}

bool PosixDevice::Cached(std::uint64_t offset, std::size_t size) {
    if (!m_residencyVisible || size == 0) return true;
    const std::uint64_t page = PageSize();
    const std::uint64_t first = offset / page * page;
    const std::uint64_t last = (offset + size + page - 1) / page * page;
    // The stretch the reads found cached answers without asking again.
    if (KnownCached(first, last)) return true;
    const Residency told = CacheResidency(m_fd, first, last);
    if (told != Residency::Unknown) return told == Residency::All;
    const CacheView view(m_fd, first, last);
    return !view.Known() || view.AllCached();
}

void PosixDevice::ForgetCached() {
    std::lock_guard lock(m_cachedMutex);
    m_cachedFrom = m_cachedUntil = m_uncachedAt = 0;
}

bool PosixDevice::KnownCached(std::uint64_t from, std::uint64_t until) {
    std::lock_guard lock(m_cachedMutex);
    return from >= m_cachedFrom && until <= m_cachedUntil;
}

bool PosixDevice::UncachedWithin(std::uint64_t from, std::uint64_t until) {
    std::lock_guard lock(m_cachedMutex);
    return m_uncachedAt >= from && m_uncachedAt < until;
}

void PosixDevice::NoteCached(std::uint64_t from, std::uint64_t until, std::uint64_t uncachedAt) {
    std::lock_guard lock(m_cachedMutex);
    m_uncachedAt = uncachedAt;
    // Joined to the stretch known already where they meet (the helpers'
    // reads arrive a little out of order).
    if (from <= m_cachedUntil && until >= m_cachedFrom && m_cachedUntil > m_cachedFrom) {
        m_cachedFrom = std::min(m_cachedFrom, from);
        m_cachedUntil = std::max(m_cachedUntil, until);
    } else {
        m_cachedFrom = from;
        m_cachedUntil = until;
    }
}

std::size_t PosixDevice::CopyCached(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size && m_cacheOnlyReads.load(std::memory_order_relaxed)) {
        iovec part{out + done, size - done};
        const ssize_t n = ::preadv2(m_fd, &part, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Not offered by this file system or kernel.
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL))
            m_cacheOnlyReads.store(false, std::memory_order_relaxed);
        // EAGAIN: not all cached. The end of the data, or any other error:
        // the read from the medium meets it again and reports it.
        break;
    }
    return done;
}

DWORD PosixDevice::ReadFromMedium(std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& done) {
    done = 0;
    std::call_once(m_pastCacheOpened,
                   [this] { m_pastCacheFd = OpenPastCache(m_fd, m_memoryAlign, m_offsetAlign); });
    // The aligned middle past the cache; the ends, shorter than the
    // alignment, through it.
    std::uint64_t head = offset;
    std::uint64_t tail = offset;
    if (m_pastCacheFd >= 0) {
        const std::uint64_t align = m_offsetAlign;
        head = (offset + align - 1) / align * align;
        tail = std::max(head, (offset + size) / align * align);
        const auto address = reinterpret_cast<std::uintptr_t>(out + (head - offset));
        if (head >= tail || address % std::max<std::uint32_t>(m_memoryAlign, 1) != 0) head = tail = offset;
    }
    std::size_t got = 0;
    if (head > offset) {
        const DWORD error = ReadAndDrop(offset, out, static_cast<std::size_t>(head - offset), got);
        done += got;
        if (error != ERROR_SUCCESS || done < head - offset) return error;
    }
    while (offset + done < tail) {
        const ssize_t n = ::pread(m_pastCacheFd, out + done, static_cast<std::size_t>(tail - offset - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an error or the end: the read through the cache says which
        done += static_cast<std::size_t>(n);
        if (n % m_offsetAlign != 0) break;  // short of the end: the rest through the cache
    }
    if (done == size) return ERROR_SUCCESS;
    const DWORD error = ReadAndDrop(offset + done, out + done, size - done, got);
    done += got;
    return error;
}

DWORD PosixDevice::ReadAndDrop(std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& done) {
    const DWORD error = ReadAt(offset, out, size, done);
    DropCached(offset, done);
    return error;
}

PosixDevice::~PosixDevice() {
    if (m_locked) Unlock();
    if (m_pastCacheFd >= 0) ::close(m_pastCacheFd);
    if (m_fd >= 0) ::close(m_fd);
}

DWORD PosixDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < size) {
        const ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Win32FromErrno(errno);
        }
        if (n == 0) break;  // end of the data
        done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

DWORD PosixDevice::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (!m_writable) return ERROR_ACCESS_DENIED;
    ForgetExtent();  // a write may fill a hole
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < size) {
        const ssize_t n = ::pwrite(m_fd, in + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Win32FromErrno(errno);
        }
        if (n == 0) return ERROR_DISK_FULL;  // nothing more fits
        done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

std::uint64_t PosixDevice::Length() const { return DescriptorLength(m_fd); }

DWORD PosixDevice::SetLength(std::uint64_t length) {
    if (!m_writable) return ERROR_ACCESS_DENIED;
    if (m_blockDevice) return ERROR_INVALID_FUNCTION;
    ForgetExtent();
    while (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return Win32FromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD PosixDevice::Lock() {
    if (m_locked) return ERROR_SUCCESS;
    if (m_blockDevice) {
        // A block device that is mounted, or open elsewhere with O_EXCL, refuses a
        // second exclusive open: that is the "volume in use" test.
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) return Win32FromErrno(errno);
        const std::string node = "/proc/self/fd/" + std::to_string(m_fd);
        char target[4096] = {};
        const ssize_t len = ::readlink(node.c_str(), target, sizeof target - 1);
        if (len <= 0) return ERROR_ACCESS_DENIED;
        const int probe = ::open(target, O_RDONLY | O_EXCL | O_CLOEXEC);
        if (probe < 0) return errno == EBUSY ? ERROR_ACCESS_DENIED : Win32FromErrno(errno);
        ::close(probe);
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : Win32FromErrno(errno);
    }
    m_locked = true;
    return ERROR_SUCCESS;
}

void PosixDevice::Unlock() {
    if (!m_locked) return;
    ::flock(m_fd, LOCK_UN);
    m_locked = false;
}

bool PartitionDevice::Hole(std::uint64_t offset, std::size_t size) {
    if (offset >= m_length || size > m_length - offset) return false;
    return m_whole->Hole(m_offset + offset, size);
}

PartitionDevice::PartitionDevice(std::shared_ptr<Device> whole, std::uint64_t offset, std::uint64_t length)
    : m_whole(std::move(whole)), m_offset(offset), m_length(length) {}

DWORD PartitionDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (offset >= m_length) return ERROR_SUCCESS;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_length - offset));
    return m_whole->ReadAt(m_offset + offset, buffer, want, done);
}

DWORD PartitionDevice::ReadLeavingCache(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (offset >= m_length) return ERROR_SUCCESS;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_length - offset));
    return m_whole->ReadLeavingCache(m_offset + offset, buffer, want, done);
}

bool PartitionDevice::LookAtCached(std::uint64_t offset, std::size_t size,
                                   const std::function<void(const std::uint8_t*)>& look) {
    if (offset > m_length || size > m_length - offset) return false;
    return m_whole->LookAtCached(m_offset + offset, size, look);
}

bool PartitionDevice::MapCached(std::uint64_t offset, std::size_t size, void* at) {
    if (offset > m_length || size > m_length - offset) return false;
    return m_whole->MapCached(m_offset + offset, size, at);
}

bool PartitionDevice::Cached(std::uint64_t offset, std::size_t size) {
    if (offset >= m_length) return true;
    return m_whole->Cached(m_offset + offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, m_length - offset)));
}

DWORD PartitionDevice::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) {
    done = 0;
    if (!m_whole->Writable()) return ERROR_ACCESS_DENIED;
    if (offset > m_length || size > m_length - offset) return ERROR_DISK_FULL;
    return m_whole->WriteAt(m_offset + offset, buffer, size, done);
}

MemoryDevice::MemoryDevice(std::vector<std::uint8_t> bytes, bool writable)
    : m_bytes(std::move(bytes)), m_writable(writable) {}

DWORD MemoryDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
    std::lock_guard lock(m_mutex);
    done = 0;
    if (offset >= m_bytes.size()) return ERROR_SUCCESS;
    done = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, done);
    return ERROR_SUCCESS;
}

DWORD MemoryDevice::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) {
    std::lock_guard lock(m_mutex);
    done = 0;
    if (!m_writable) return ERROR_WRITE_PROTECT;
    if (offset > m_bytes.size() || size > m_bytes.size() - offset) return ERROR_DISK_FULL;
    std::memcpy(m_bytes.data() + offset, buffer, size);
    done = size;
    return ERROR_SUCCESS;
}

std::uint64_t MemoryDevice::Length() const {
    std::lock_guard lock(m_mutex);
    return m_bytes.size();
}

std::vector<std::uint8_t> MemoryDevice::Bytes() const {
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

}  // namespace platform
