// The traces of an item's name in its folder's index: the $FILE_NAME keys of
// the folder's index entries (in $INDEX_ROOT and in the INDX blocks of
// $INDEX_ALLOCATION, live entries and the slack past the used size), found
// by the item's MFT number and names, zeroed in place for a wipe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ntfs {

// The $FILE_NAME values of a fixed-up record's own attributes.
std::vector<std::vector<std::uint8_t>> FileNamesOf(std::span<const std::uint8_t> record);

// Where a fixed-up record's attribute of `type` named $I30 lies: its offset
// and length in the record; false when it has none.
bool FindIndexAttribute(std::span<const std::uint8_t> record, std::uint32_t type, std::size_t& at,
                        std::size_t& length);

// Zeroes in `node` (an index node header and what follows it, up to its
// allocated size: the header at 0x10 of an $INDEX_ROOT value, at 0x18 of an
// INDX block) the bytes of the entries that hold one of `names` (the item's
// $FILE_NAME values: the same parent reference, namespace and name) for MFT
// record `number`. A live leaf entry is taken out of the node (the entries
// after it move up, the used size shrinks, the freed bytes are zeros); in
// the slack past the used size a key that matches is zeroed, and the entry
// header in front of it when it still names `number`. Entries of other
// items are never touched. Returns how many bytes changed (0: none).
std::size_t ZeroNameEntries(std::span<std::uint8_t> node, std::uint64_t number,
                            const std::vector<std::vector<std::uint8_t>>& names);

// Zeroes in `bytes[from, to)` (slack: bytes no structure uses any more) the
// keys equal to one of `names`, and the entry header in front of a key when
// it lies there too and still names `number`. Returns how many bytes changed.
std::size_t ZeroNameKeys(std::span<std::uint8_t> bytes, std::size_t from, std::size_t to, std::uint64_t number,
                         const std::vector<std::vector<std::uint8_t>>& names);

// Takes the named $DATA attribute `name` out of a fixed-up record: the
// attributes after it move up, the used size shrinks and the freed bytes are
// zeros. False when the record holds no such attribute.
bool RemoveNamedData(std::span<std::uint8_t> record, const std::u16string& name);

}  // namespace ntfs
