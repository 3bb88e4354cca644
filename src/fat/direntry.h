// FAT directory entries: the 32-byte short entry, the long-name entries in
// front of it, and how a scanner turns them into the name, first cluster,
// size, time and attribute letters of a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fat/bootsector.h"
#include "fat/lebytes.h"
#include "fat/oemname.h"

namespace fat {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                       kAttrDirectory = 0x10, kAttrArchive = 0x20, kAttrLongName = 0x0F;

// One 32-byte entry inside a buffer the caller keeps alive.
class DirEntry {
public:
    explicit DirEntry(const std::uint8_t* bytes) : m_bytes(bytes, kEntrySize) {}

    std::uint8_t FirstByte() const { return m_bytes[0]; }
    std::uint8_t Attributes() const { return m_bytes[11]; }
    bool IsDeleted() const { return FirstByte() == kDeletedMark; }
    // Attributes exactly 0x0F and the type byte 12 zero.
    bool IsLongName() const { return Attributes() == kAttrLongName && m_bytes[12] == 0; }
    // Named kinds: a file (attributes & 0x18 == 0) or a directory (0x10).
    bool IsFile() const { return (Attributes() & (kAttrVolume | kAttrDirectory)) == 0; }
    bool IsDirectory() const { return (Attributes() & (kAttrVolume | kAttrDirectory)) == kAttrDirectory; }

    // FAT12 and FAT16: the low word at 26; FAT32: the high word at 20 joined to
    // it, top 4 bits cleared.
    std::uint32_t FirstCluster(FatType type) const;
    // FAT32's high word of the first cluster (some systems clear it on delete).
    std::uint16_t HighWord() const { return U16(m_bytes, 20); }
    std::uint32_t Size() const { return U32(m_bytes, 28); }
    std::uint16_t Time() const { return U16(m_bytes, 22); }
    std::uint16_t Date() const { return U16(m_bytes, 24); }
    Bytes Raw() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// The checksum of an 11-byte short name that every long-name entry of the
// name carries in byte 13.
std::uint8_t ShortNameChecksum(const std::uint8_t* name11);

// The short name as shown: "$" for a deleted first byte, 0xE5 for 0x05, cut at
// the first blank of the name, and the extension (blanks kept) after a dot
// when its first byte is not a blank. The lower-case flags of byte 12 (0x08
// the name, 0x10 the extension) are applied, and the bytes are decoded from
// the volume's OEM code page.
std::string ShortName(const DirEntry& entry, const OemCodePage& oem);
std::string ShortName(const DirEntry& entry);  // code page 437

// Whether the 11 name bytes of a short entry are a name a system writes:
// every byte one an 8.3 name may hold (no control character, lower-case
// letter or any of "*+,./:;<=>?[\]| and 0x7F; bytes above 0x7F ones the code
// page has characters for), blanks only as the padding at the end of the
// name and of the extension, a name of at least one character, and no bits in
// byte 12 but the lower-case flags. The first byte may be the deleted mark or
// 0x05.
bool ShortNameValid(const DirEntry& entry, const OemCodePage& oem);

// Whether an attribute byte is one a file's short entry can have: any of
// read-only, hidden, system and archive, and none of the volume, directory
// and reserved bits.
inline bool FileAttributes(std::uint8_t attributes) { return (attributes & 0xD8) == 0; }

// Column 4's text of the entry's last-write date and time, "%4d/%02d/%02d
// %02d:%02d"; empty when the date or time is not a valid one.
std::string TimeText(const DirEntry& entry);

// Column 5's letters of an attribute byte: R, H, S, D, A joined by dashes.
std::string MakeAttributeText(std::uint8_t attributes);

// Makes a name from the volume safe to use as a path component: separators
// become "_", a name of only "." or ".." becomes underscores, and nothing
// after a NUL is kept.
std::string SafeName(std::string name);

// A deleted long name of which only the first pieces are left (a new entry
// took the slots of the rest) completed with the short entry's extension:
// "IMG_2023_pa" of IMG_20~1.JPG is "IMG_2023_pa.JPG", a text ending in ".jp"
// is completed to ".jpg"; a text that ends in the extension, or a short
// entry without one, leaves it as it is.
std::u16string CompleteExtension(const std::u16string& text, const DirEntry& entry);

// Whether the text of a deleted long name agrees with the short entry it
// stands in front of, as far as they can be compared. A system makes the
// short name's basis from the long name's first characters (leading blanks
// and dots dropped, blanks and dots inside skipped, letters upper-cased),
// then a "~N" tail, and its extension from the first three characters after
// the last dot. The pieces next to the short entry hold the START of the name
// (the first piece lies just in front of it), so the basis is always
// compared; the extension only where the text is `whole` (its end was seen).
// Comparing stops at a character systems treat differently: above 0x7F (the
// code page decides those), a control character or one an 8.3 name cannot
// hold ("_" to some, dropped by others); a basis that differs from its third character on
// in hexadecimal digits only is a hashed basis and agrees. The short entry's
// deleted first byte is not compared (the checksum gives it).
bool LongNameAgrees(const std::u16string& text, bool whole, const DirEntry& entry);

// The name collection of one scanner over one buffer of entries. Long-name
// entries stand in front of their short entry, last piece first; a name has
// at most 20 of them (255 characters). A long name is used only when its
// pieces stand directly in front of the short entry, all carry the same
// checksum and that checksum belongs to the short entry; for a deleted short
// entry, whose first byte is lost, the first byte the checksum calls for must
// be the one the long name gives the short name. Otherwise the short name is
// used.
class LongNameCollector {
public:
    enum class Result { LongName, ShortName, EmptyLongName };
    static constexpr std::size_t kMaxPieces = 20;

    // `cutFront`: the buffer may begin in the middle of a directory (the deep
    // scan's single clusters), so deleted pieces that start the buffer may
    // have lost pieces in front of them; such a name counts as whole only
    // when its last piece shows where the text ends.
    explicit LongNameCollector(bool cutFront = false) : m_cutFront(cutFront) {}

    void Collect(const DirEntry& entry, std::size_t position);
    // Names the short entry at `position`. Resets the collection.
    Result Name(const DirEntry& entry, std::size_t position, const OemCodePage& oem, std::string& name);
    Result Name(const DirEntry& entry, std::size_t position, std::string& name);
    // How many long-name entries the last Name call used (0 for a short name).
    std::size_t PiecesUsed() const { return m_used; }
    void Reset();

private:
    bool Matches(const DirEntry& entry) const;

    std::uint8_t m_pieces[kMaxPieces][kEntrySize] = {};  // in disk order
    bool m_cutFront = false;
    std::size_t m_count = 0;
    std::size_t m_firstIndex = 0;
    std::size_t m_lastIndex = 0;
    std::size_t m_used = 0;
};

}  // namespace fat
