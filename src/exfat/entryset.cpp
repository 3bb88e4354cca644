#include "exfat/entryset.h"

namespace exfat {

std::uint16_t SetChecksum(core::Bytes set) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (i == 2 || i == 3) continue;
        std::uint8_t b = set[i];
        if (i % kEntrySize == 0) b |= kInUse;
        sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    return sum;
}

SetStatus ParseEntrySet(core::Bytes bytes, bool deleted, EntrySet& set) {
    set = EntrySet{};
    const std::uint8_t use = deleted ? 0 : kInUse;
    if (bytes.size() < kEntrySize || bytes[0] != ((kTypeFile & ~kInUse) | use)) return SetStatus::NotFile;
    set.deleted = deleted;
    set.secondaryCount = bytes[1];
    // A File entry needs its stream and at least one name entry.
    if (set.secondaryCount < 2) return SetStatus::Incomplete;
    if (!core::Fits(bytes, 0, set.Bytes())) return SetStatus::Incomplete;
    const core::Bytes whole = bytes.subspan(0, set.Bytes());
    if (core::U16(whole, 2).value_or(0) != SetChecksum(whole)) return SetStatus::BadChecksum;

    set.attributes = core::U16(whole, 4).value_or(0);
    set.createTimestamp = core::U32(whole, 8).value_or(0);
    set.modifiedTimestamp = core::U32(whole, 12).value_or(0);
    set.modified10ms = core::U8(whole, 21).value_or(0);
    set.modifiedUtcOffset = core::U8(whole, 23).value_or(0);
    set.accessedTimestamp = core::U32(whole, 16).value_or(0);
    set.create10ms = core::U8(whole, 20).value_or(0);
    set.createUtcOffset = core::U8(whole, 22).value_or(0);
    set.accessedUtcOffset = core::U8(whole, 24).value_or(0);

    const core::Bytes stream = whole.subspan(kEntrySize, kEntrySize);
    if (stream[0] != ((kTypeStream & ~kInUse) | use)) return SetStatus::Incomplete;
    set.streamFlags = stream[1];
    set.nameLength = stream[3];
    set.nameHash = core::U16(stream, 4).value_or(0);
    set.validDataLength = core::U64(stream, 8).value_or(0);
    set.firstCluster = core::U32(stream, 20).value_or(0);
    set.dataLength = core::U64(stream, 24).value_or(0);

    // The name entries follow the stream; the name's length says how many of
    // them hold it (15 characters each).
    const std::size_t nameEntries = (std::size_t{set.nameLength} + 14) / 15;
    if (set.nameLength == 0 || nameEntries > std::size_t{set.secondaryCount} - 1) return SetStatus::BadName;
    for (std::size_t k = 0; k < nameEntries; ++k) {
        const core::Bytes entry = whole.subspan((2 + k) * kEntrySize, kEntrySize);
        if (entry[0] != ((kTypeName & ~kInUse) | use)) return SetStatus::Incomplete;
        for (std::size_t c = 0; c < 15 && set.name.size() < set.nameLength; ++c)
            set.name.push_back(static_cast<char16_t>(core::U16(entry, 2 + 2 * c).value_or(0)));
    }
    // Secondary entries of other kinds may follow (critical ones in use would
    // make the set unknown, benign ones are skipped); of a deleted set all
    // must be deleted too.
    for (std::size_t k = 2 + nameEntries; k <= set.secondaryCount; ++k) {
        const std::uint8_t type = whole[k * kEntrySize];
        if ((type & kInUse) != use || (type & 0x40) == 0) return SetStatus::Incomplete;
    }
    if (set.validDataLength > set.dataLength) return SetStatus::Incomplete;
    return SetStatus::Ok;
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool DecodeTimestamp(std::uint32_t value, Stamp& stamp) {
    stamp.second = static_cast<int>(value & 0x1F) * 2;
    stamp.minute = static_cast<int>((value >> 5) & 0x3F);
    stamp.hour = static_cast<int>((value >> 11) & 0x1F);
    stamp.day = static_cast<int>((value >> 16) & 0x1F);
    stamp.month = static_cast<int>((value >> 21) & 0x0F);
    stamp.year = 1980 + static_cast<int>(value >> 25);
    return stamp.second <= 58 && stamp.minute <= 59 && stamp.hour <= 23 && stamp.day >= 1 && stamp.month >= 1 &&
           stamp.month <= 12;
}

bool UtcOffsetMinutes(std::uint8_t field, int& minutes) {
    if ((field & 0x80) == 0) return false;
    int quarters = field & 0x7F;
    if (quarters & 0x40) quarters -= 0x80;
    minutes = quarters * 15;
    return true;
}

}  // namespace exfat
