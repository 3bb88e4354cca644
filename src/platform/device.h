// Block-level access to what lies behind a handle: a POSIX file descriptor (an
// image file, a block device or an ordinary file) or a buffer in memory (tests
// and fuzzing). Offsets are 64-bit; errors come back as Win32 codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

enum class ReadPattern {
    Normal,
    // Requests planned by the reader, each for exactly what it needs: the
    // system reads nothing ahead, which would bring in stretches the reader
    // skips (and pages it could not tell from those cached before it came).
    Planned,
};

class Device {
public:
    virtual ~Device() = default;
    // Reads up to `size` bytes at `offset`; `done` gets the count read (short only at
    // the end of the data). Returns 0 or a Win32 error code.
    virtual DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) = 0;
    // Writes all `size` bytes or fails; `done` gets the count written.
    virtual DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) = 0;
    // Current length in bytes (a block device's capacity, a file's size).
    virtual std::uint64_t Length() const = 0;
    virtual bool Writable() const = 0;
    // Makes the data `length` bytes long (a file cut or extended with a hole);
    // 0 or a Win32 error code. A block device's size is fixed.
    virtual DWORD SetLength(std::uint64_t) { return ERROR_INVALID_FUNCTION; }
    // Exclusive use for a wipe; 0 or a Win32 error code.
    virtual DWORD Lock() { return ERROR_SUCCESS; }
    virtual void Unlock() {}
    // The POSIX descriptor, or -1 for a device with none.
    virtual int Descriptor() const { return -1; }
    // A deep scan reads the volume once, and on a disk larger than memory
    // would otherwise push out whatever else the system holds in its page
    // cache. While it runs the system is told how it reads (see ReadPattern),
    // and its reads leave the cache as they found it: what the system held
    // before is copied from it and stays (a warm volume stays warm), what it
    // did not hold is read from the medium past the cache where the system
    // allows, or given back at once where not (under ReadPattern::Planned,
    // so that the system brings in nothing beside it). Devices without a
    // cache read as ReadAt does.
    virtual void AdviseReads(ReadPattern /*pattern*/) {}
    virtual DWORD ReadLeavingCache(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) {
        return ReadAt(offset, buffer, size, done);
    }
    // Whether the cache holds every page of these bytes, as far as the system
    // says (a device without a cache, or one the system says nothing of: true).
    virtual bool Cached(std::uint64_t /*offset*/, std::size_t /*size*/) { return true; }
    // Whether every byte of these is a hole (SEEK_DATA/SEEK_HOLE) of a
    // sparse image file: zeros that no read needs to fetch. A block device,
    // or a file system that tells of no holes, has none.
    virtual bool Hole(std::uint64_t /*offset*/, std::size_t /*size*/) { return false; }
    // Runs `look` over `size` bytes at `offset` seen in place where the cache
    // holds them (see LookAtCached in pagecache.h); false where it could not,
    // and the bytes are to be read.
    virtual bool LookAtCached(std::uint64_t /*offset*/, std::size_t /*size*/,
                              const std::function<void(const std::uint8_t*)>& /*look*/) {
        return false;
    }
    // Puts `size` bytes at `offset` in place at `at` where the cache holds
    // them, mapped copy-on-write (see MapCachedAt in pagecache.h); false
    // where it could not, and the bytes are to be read.
    virtual bool MapCached(std::uint64_t /*offset*/, std::size_t /*size*/, void* /*at*/) { return false; }
};

// The system call behind PosixDevice's cache hints (posix_fadvise's shape);
// tests put a recorder in its place.
using CacheAdvisor = int (*)(int fd, std::int64_t offset, std::int64_t length, int advice);

class PosixDevice final : public Device {
public:
    // Takes ownership of `fd`.
    PosixDevice(int fd, bool writable, bool blockDevice);
    ~PosixDevice() override;
    PosixDevice(const PosixDevice&) = delete;
    PosixDevice& operator=(const PosixDevice&) = delete;

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override;
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override;
    std::uint64_t Length() const override;
    bool Writable() const override { return m_writable; }
    DWORD SetLength(std::uint64_t length) override;
    DWORD Lock() override;
    void Unlock() override;
    int Descriptor() const override { return m_fd; }
    void AdviseReads(ReadPattern pattern) override;
    DWORD ReadLeavingCache(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override;
    bool Cached(std::uint64_t offset, std::size_t size) override;
    bool Hole(std::uint64_t offset, std::size_t size) override;
    bool LookAtCached(std::uint64_t offset, std::size_t size,
                      const std::function<void(const std::uint8_t*)>& look) override;
    bool MapCached(std::uint64_t offset, std::size_t size, void* at) override;
    void SetCacheAdvisor(CacheAdvisor advisor) { m_advisor = advisor; }

private:
    // Gives back the cache of the pages that hold these bytes.
    void DropCached(std::uint64_t offset, std::uint64_t size);
    // Copies what the cache holds from `offset` on, up to `size` bytes, by
    // reads that never wait for the medium; the count copied.
    std::size_t CopyCached(std::uint64_t offset, std::uint8_t* out, std::size_t size);
    // Reads from the medium, past the cache where the alignment allows it;
    // what enters the cache on the way is given back.
    DWORD ReadFromMedium(std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& done);
    // ReadAt, then the pages read given back.
    DWORD ReadAndDrop(std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& done);
    // ReadLeavingCache over bytes that hold data (no hole among them).
    DWORD ReadDataLeavingCache(std::uint64_t offset, std::uint8_t* out, std::size_t size, std::size_t& done);
    // The stretch around `offset` that is all hole or all data, as the file
    // system tells it (asked once for a stretch, then remembered): false
    // where it tells nothing (then: data). `until` is where the stretch ends.
    bool Extent(std::uint64_t offset, bool& hole, std::uint64_t& until);
    void ForgetExtent();

    int m_fd;
    bool m_writable;
    bool m_blockDevice;
    bool m_locked = false;
    CacheAdvisor m_advisor;
    // Whether the kernel says which pages of this file it holds (see
    // pagecache.h); where it does not, every page a scan reads is given back.
    bool m_residencyVisible;
    // A stretch whose pages were all found cached, with room beyond the
    // reads for any read-ahead they start (see ReadLeavingCache).
    bool KnownCached(std::uint64_t from, std::uint64_t until);
    // The first page found not cached beyond such a stretch lies in [from, until).
    bool UncachedWithin(std::uint64_t from, std::uint64_t until);
    void NoteCached(std::uint64_t from, std::uint64_t until, std::uint64_t uncachedAt);
    void ForgetCached();
    std::mutex m_cachedMutex;
    std::uint64_t m_cachedFrom = 0;
    std::uint64_t m_cachedUntil = 0;
    std::uint64_t m_uncachedAt = 0;  // 0: none known
    // Reads that only copy from the cache (RWF_NOWAIT) work here.
    std::atomic<bool> m_cacheOnlyReads{true};
    // The descriptor past the cache, opened at the first read that needs it.
    std::once_flag m_pastCacheOpened;
    int m_pastCacheFd = -1;
    std::uint32_t m_memoryAlign = 0;
    std::uint32_t m_offsetAlign = 0;
    // The last stretch the file system told of (see Extent).
    std::mutex m_extentMutex;
    std::uint64_t m_extentFrom = 0;
    std::uint64_t m_extentUntil = 0;
    bool m_extentHole = false;
    std::atomic<bool> m_holesTold{true};  // SEEK_DATA works here
};

// A stretch of another device, such as a partition inside a disk image: offset
// 0 is the stretch's first byte, reads end at its end as at the end of the data,
// and a write that would reach past it is refused whole, so no byte outside the
// stretch is ever written.
class PartitionDevice final : public Device {
public:
    PartitionDevice(std::shared_ptr<Device> whole, std::uint64_t offset, std::uint64_t length);

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override;
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override;
    std::uint64_t Length() const override { return m_length; }
    bool Writable() const override { return m_whole->Writable(); }
    DWORD Lock() override { return m_whole->Lock(); }
    void Unlock() override { m_whole->Unlock(); }
    int Descriptor() const override { return m_whole->Descriptor(); }
    void AdviseReads(ReadPattern pattern) override { m_whole->AdviseReads(pattern); }
    DWORD ReadLeavingCache(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override;
    bool Cached(std::uint64_t offset, std::size_t size) override;
    bool Hole(std::uint64_t offset, std::size_t size) override;
    bool LookAtCached(std::uint64_t offset, std::size_t size,
                      const std::function<void(const std::uint8_t*)>& look) override;
    bool MapCached(std::uint64_t offset, std::size_t size, void* at) override;

private:
    std::shared_ptr<Device> m_whole;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

// A volume held in memory; shared between the test that builds it and the
// handles opened on it.
class MemoryDevice final : public Device {
public:
    explicit MemoryDevice(std::vector<std::uint8_t> bytes, bool writable = true);

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override;
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override;
    std::uint64_t Length() const override;
    bool Writable() const override { return m_writable; }

    std::vector<std::uint8_t> Bytes() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_bytes;
    bool m_writable;
};

// Length of a block device or regular file behind an open descriptor.
std::uint64_t DescriptorLength(int fd);

}  // namespace platform
