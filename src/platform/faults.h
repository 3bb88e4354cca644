// Injected failures for tests: a read or write that covers a chosen byte of a
// chosen file or volume fails with a chosen Win32 code, and an allocation can be
// made to fail, so that the program's failure paths run for real.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/largebuffer.h"
#include "platform/win32.h"

namespace platform {

// OpenForWrite refuses an open that asks for write access (offset unused), as
// a write-protected medium or a read-only file does. Move refuses MoveFileExA
// of the file (the source path; offset unused), as for a file that another
// program holds open without delete sharing.
enum class IoKind { Read, Write, OpenForWrite, Move, OpenForRead };

namespace faults {

// `target` is the path as it reaches the file system (an image file, a device
// node, or a regular file after separator conversion).
void FailAt(const std::string& target, IoKind kind, std::uint64_t offset, DWORD code);
// Makes the n-th coming call of Allocate fail (1 = the next one).
void FailAllocation(int nth);
void Clear();

// The code of a rule that covers [offset, offset + size) of `target`, if any.
std::optional<DWORD> Check(const std::string& target, IoKind kind, std::uint64_t offset, std::uint64_t size);

}  // namespace faults

// Allocates a buffer for large engine data (records, clusters, tables),
// zeroed unless the caller fills it all itself (an unzeroed large buffer is
// not touched until it is filled, which spares a pass over its memory).
// Returns null and sets ERROR_NOT_ENOUGH_MEMORY when memory (or an injected
// failure) says no.
Buffer Allocate(std::size_t size, bool zeroed = true);
// The same, as a block of its own mapping whatever its size, zeroed: pages of
// the volume may be mapped over it (AllocateLargeMapping in largebuffer.h).
Buffer AllocateMappable(std::size_t size);
// Grows or shrinks `buffer` to `size` bytes, keeping what it holds; a large
// buffer is remapped rather than copied. On failure (memory, or an injected
// failure) the buffer stays as it was, and false comes back with
// ERROR_NOT_ENOUGH_MEMORY.
bool Reallocate(Buffer& buffer, std::size_t size);

}  // namespace platform
