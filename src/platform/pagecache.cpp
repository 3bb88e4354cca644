#include "platform/pagecache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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

bool CachedPages(int fd, std::uint64_t from, std::uint64_t until, std::vector<unsigned char>& flags) {
    const std::uint64_t page = PageSize();
    if (fd < 0 || until <= from || from % page != 0 || until % page != 0) return false;
    const auto length = static_cast<std::size_t>(until - from);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(from));
    if (map == MAP_FAILED) return false;
    flags.assign(length / page, 0);
    const bool told = ::mincore(map, length, flags.data()) == 0;
    ::munmap(map, length);
    return told;
}

}  // namespace platform
