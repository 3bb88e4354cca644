#include "platform/pagecache.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

std::uint64_t PageSize() {
    return static_cast<std::uint64_t>(std::max<long>(::sysconf(_SC_PAGESIZE), 512));
}

bool CacheResidencyVisible(int fd) {
    if (fd < 0) return false;
    if (::geteuid() == 0) return true;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_uid == ::geteuid()) return true;
    // Write permission on the file itself, whatever the descriptor was opened for.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace {

// cachestat's arguments (linux/mman.h of 6.5 and later; older headers lack them).
struct CachestatRange {
    std::uint64_t offset;
    std::uint64_t length;
};
struct Cachestat {
    std::uint64_t cached;
    std::uint64_t dirty;
    std::uint64_t writeback;
    std::uint64_t evicted;
    std::uint64_t recentlyEvicted;
};
#if defined(__NR_cachestat)
constexpr long kCachestat = __NR_cachestat;
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__riscv) || defined(__i386__)
constexpr long kCachestat = 451;  // x86 and the common table of the other architectures
#else
constexpr long kCachestat = -1;  // not known here: asked page by page
#endif
std::atomic<bool> g_cachestatWorks{kCachestat >= 0};

}  // namespace

Residency CacheResidency(int fd, std::uint64_t from, std::uint64_t until) {
    const std::uint64_t page = PageSize();
    if (fd < 0 || until <= from || from % page != 0 || until % page != 0 ||
        !g_cachestatWorks.load(std::memory_order_relaxed))
        return Residency::Unknown;
    const CachestatRange range{from, until - from};
    Cachestat stat{};
    if (::syscall(kCachestat, fd, &range, &stat, 0) != 0) {
        // An older kernel asked no more; any other refusal (a file system
        // it cannot count for, a kernel that keeps the answer from this
        // process) leaves this stretch to the mapping's mincore.
        // A filter that forbids the call (EPERM) forbids it each time.
        if (errno == ENOSYS || errno == EPERM) g_cachestatWorks.store(false, std::memory_order_relaxed);
        return Residency::Unknown;
    }
    const std::uint64_t pages = (until - from) / page;
    if (stat.cached >= pages) return Residency::All;
    return stat.cached == 0 ? Residency::None : Residency::Some;
}

CacheView::CacheView(int fd, std::uint64_t from, std::uint64_t until, bool ask) : m_from(from) {
    const std::uint64_t page = PageSize();
    if (fd < 0 || until <= from || from % page != 0 || until % page != 0) return;
    m_length = static_cast<std::size_t>(until - from);
    void* map = ::mmap(nullptr, m_length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    if (map == MAP_FAILED) return;
    m_map = map;
    // Pages touched through the mapping are read alone, never ahead.
    ::madvise(m_map, m_length, MADV_RANDOM);
    if (!ask) return;
    m_flags.assign(m_length / page, 0);
    m_known = ::mincore(m_map, m_length, m_flags.data()) == 0;
}

namespace {

// The look under way on this thread, if any: where a SIGBUS raised by its
// mapping returns to.
thread_local sigjmp_buf* t_look = nullptr;
struct sigaction g_busBefore {};
std::once_flag g_busCaught;

// The stretches of memory where pages of a file were mapped in place
// (MapCachedAt) and have not been let go since. A page the system dropped
// there is read again from the file when it is touched, and where that read
// fails (the medium is gone, the image was cut short) the system raises
// SIGBUS at the touch. There the page is taken as lost: fresh zeros in its
// place, which hold no record and no entry, and the touch goes on.
constexpr std::size_t kGuardSlots = 256;
struct Guarded {
    std::atomic<std::uintptr_t> from{0};
    std::atomic<std::uintptr_t> until{0};
};
Guarded g_guarded[kGuardSlots];
std::mutex g_guardedLock;  // for changes; the handler only reads
std::atomic<std::uintptr_t> g_pageSize{4096};
std::atomic<std::uint64_t> g_pagesLost{0};

bool TakeLostPage(void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const Guarded& g : g_guarded) {
        const std::uintptr_t from = g.from.load(std::memory_order_acquire);
        if (from == 0 || at < from || at >= g.until.load(std::memory_order_acquire)) continue;
        const std::uintptr_t page = g_pageSize.load(std::memory_order_relaxed);
        void* start = reinterpret_cast<void*>(at / page * page);
        // A system call, no library state: safe in the handler.
        if (::mmap(start, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return false;
        g_pagesLost.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void OnBus(int signal, siginfo_t* info, void* context) {
    if (t_look) siglongjmp(*t_look, 1);
    if (info && TakeLostPage(info->si_addr)) return;
    // Not a look's: the handler there was before, or what the system does
    // by default (the end of the process).
    if ((g_busBefore.sa_flags & SA_SIGINFO) != 0 && g_busBefore.sa_sigaction) {
        g_busBefore.sa_sigaction(signal, info, context);
    } else if ((g_busBefore.sa_flags & SA_SIGINFO) == 0 && g_busBefore.sa_handler != SIG_DFL &&
               g_busBefore.sa_handler != SIG_IGN) {
        g_busBefore.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
    }
}

void CatchBus() {
    std::call_once(g_busCaught, [] {
        struct sigaction caught {};
        caught.sa_sigaction = OnBus;
        caught.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&caught.sa_mask);
        ::sigaction(SIGBUS, &caught, &g_busBefore);
    });
}

// Guards [from, until) with g_guardedLock held; false when every slot is taken.
bool GuardLocked(std::uintptr_t from, std::uintptr_t until) {
    Guarded* free = nullptr;
    for (Guarded& g : g_guarded) {
        const std::uintptr_t f = g.from.load(std::memory_order_relaxed);
        // A stretch that goes on from one already guarded widens it.
        if (f != 0 && g.until.load(std::memory_order_relaxed) == from) {
            g.until.store(until, std::memory_order_release);
            return true;
        }
        if (f == 0 && !free) free = &g;
    }
    if (!free) return false;
    free->until.store(until, std::memory_order_release);
    free->from.store(from, std::memory_order_release);
    return true;
}

bool Guard(std::uintptr_t from, std::uintptr_t until) {
    CatchBus();
    g_pageSize.store(static_cast<std::uintptr_t>(PageSize()), std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(g_guardedLock);
    return GuardLocked(from, until);
}

}  // namespace

bool LookAtCached(int fd, std::uint64_t length, std::uint64_t offset, std::size_t size,
                  const std::function<void(const std::uint8_t*)>& look) {
    if (fd < 0 || size == 0 || offset > length || size > length - offset) return false;
    const std::uint64_t page = PageSize();
    const std::uint64_t from = offset / page * page;
    const std::uint64_t until = (offset + size + page - 1) / page * page;
    const Residency told = CacheResidency(fd, from, until);
    if (told == Residency::None || told == Residency::Some) return false;
    const CacheView view(fd, from, until, told == Residency::Unknown);
    if ((told == Residency::Unknown && !view.AllCached()) || !view.MapIn()) return false;
    CatchBus();
    sigjmp_buf back;
    volatile bool whole = false;
    if (sigsetjmp(back, 1) == 0) {
        t_look = &back;
        look(view.Bytes() + (offset - from));
        whole = true;
    }
    t_look = nullptr;
    return whole;
}

CacheView::~CacheView() {
    if (m_map) ::munmap(m_map, m_length);
}

bool CacheView::AllCached() const {
    if (!m_known) return false;
    for (const unsigned char flag : m_flags)
        if ((flag & 1) == 0) return false;
    return true;
}

bool CacheView::MapIn() const {
    return m_map && ::madvise(m_map, m_length, MADV_POPULATE_READ) == 0;
}

bool CacheView::Copy(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
    if (!m_map || offset < m_from || offset - m_from > m_length || size > m_length - (offset - m_from)) return false;
    if (size == 0) return true;
    const std::uint64_t page = PageSize();
    const std::uint64_t start = (offset - m_from) / page * page;
    const std::uint64_t stop = (offset - m_from + size + page - 1) / page * page;
    auto* base = static_cast<std::uint8_t*>(m_map);
    // Mapped in first, by a call that reports a failed read instead of
    // raising SIGBUS at the copy.
    if (::madvise(base + start, static_cast<std::size_t>(stop - start), MADV_POPULATE_READ) != 0) return false;
    std::memcpy(out, base + (offset - m_from), size);
    return true;
}

bool MapCachedAt(int fd, std::uint64_t length, std::uint64_t offset, std::size_t size, void* at) {
    const std::uint64_t page = PageSize();
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    if (fd < 0 || size == 0 || offset % page != 0 || size % page != 0 || address % page != 0) return false;
    if (offset > length || size > (length - offset + page - 1) / page * page) return false;
    // Asked first through a mapping of its own (mincore on a mapping that is
    // never touched brings nothing in): memory that stays as it is where
    // the pages are not all cached keeps what the system gave it (huge
    // pages for the reads that fill it then).
    const CacheView view(fd, offset, offset + size);
    if (!view.AllCached()) return false;
    void* map = ::mmap(at, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, static_cast<off_t>(offset));
    bool all = map != MAP_FAILED;
    if (all) ::madvise(map, size, MADV_RANDOM);
    // Filled now, by a call that reports a failed read instead of raising
    // SIGBUS later; read-only first, or filling would copy every page.
    if (all) all = ::madvise(map, size, MADV_POPULATE_READ) == 0;
    if (all) all = ::mprotect(map, size, PROT_READ | PROT_WRITE) == 0;
    // Watched from now on: a page the system lets go and cannot read again
    // comes back as zeros rather than ending the process.
    if (all) all = Guard(address, address + size);
    if (all) return true;
    // Fresh zeroed memory again in its place (a page gone from the cache
    // meanwhile whose read failed; a failed MAP_FIXED may have taken away
    // what was there).
    void* fresh = ::mmap(at, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (fresh == MAP_FAILED) ::abort();  // the memory of a block of this process is gone
    return false;
}

int OpenPastCache(int fd, std::uint32_t& memoryAlign, std::uint32_t& offsetAlign) {
    memoryAlign = offsetAlign = 0;
    if (fd < 0) return -1;
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_DIOALIGN, &st) != 0) return -1;
    if ((st.stx_mask & STATX_DIOALIGN) != 0 && st.stx_dio_offset_align != 0) {
        memoryAlign = st.stx_dio_mem_align;
        offsetAlign = st.stx_dio_offset_align;
    } else if (S_ISBLK(st.stx_mode)) {
        // Kernels that do not say: a block device reads whole logical sectors.
        int sector = 0;
        if (::ioctl(fd, BLKSSZGET, &sector) != 0 || sector <= 0) return -1;
        memoryAlign = offsetAlign = static_cast<std::uint32_t>(sector);
    } else {
        return -1;  // a file system that cannot read past its cache
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int direct = ::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (direct < 0) memoryAlign = offsetAlign = 0;
    return direct;
}

}  // namespace platform

namespace platform {

void ForgetMappedPages(const void* from, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t end = begin + size;
    const std::lock_guard<std::mutex> lock(g_guardedLock);
    for (Guarded& g : g_guarded) {
        const std::uintptr_t f = g.from.load(std::memory_order_relaxed);
        const std::uintptr_t u = g.until.load(std::memory_order_relaxed);
        if (f == 0 || u <= begin || f >= end) continue;
        // Only whole stretches are let go at once (a block freed or moved).
        g.from.store(0, std::memory_order_release);
        g.until.store(0, std::memory_order_release);
        if (f < begin) GuardLocked(f, begin);
        if (u > end) GuardLocked(end, u);
    }
}

bool MovedMappedPages(const void* from, std::size_t size, const void* to) {
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const auto target = reinterpret_cast<std::uintptr_t>(to);
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> moved;
    {
        const std::lock_guard<std::mutex> lock(g_guardedLock);
        const std::uintptr_t end = begin + size;
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> stay;
        for (Guarded& g : g_guarded) {
            const std::uintptr_t f = g.from.load(std::memory_order_relaxed);
            const std::uintptr_t u = g.until.load(std::memory_order_relaxed);
            if (f == 0 || u <= begin || f >= end) continue;
            // The part inside the stretch moves; the parts outside stay.
            const std::uintptr_t a = std::max(f, begin), b = std::min(u, end);
            moved.emplace_back(a - begin + target, b - begin + target);
            if (f < a) stay.emplace_back(f, a);
            if (b < u) stay.emplace_back(b, u);
            g.from.store(0, std::memory_order_release);
            g.until.store(0, std::memory_order_release);
        }
        for (const auto& [f, u] : stay) GuardLocked(f, u);
    }
    bool all = true;
    for (const auto& [f, u] : moved) all = Guard(f, u) && all;
    return all;
}

std::uint64_t MappedPagesLost() { return g_pagesLost.load(std::memory_order_relaxed); }

}  // namespace platform
