#include "ntfs/itemrecord.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "ntfs/runlist.h"

namespace ntfs {
namespace {

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kLoggedUtilityStream = 0x100;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;

// No attribute list of a real file comes near this; a longer one is damage.
constexpr std::uint64_t kMaxListBytes = 1u << 20;
// Nor does any file have more extension records than its list has entries of
// 32 bytes or more.
constexpr std::size_t kMaxExtensions = kMaxListBytes / 32;
// Named streams of one item kept at most (a damaged record could name more).
constexpr std::size_t kMaxStreams = 256;

using Span = std::span<const std::uint8_t>;

template <class T>
T Get(Span bytes, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(bytes.data(), bytes.size()), offset);
}

// One attribute of a record, bounded by its own length.
struct Attribute {
    std::uint32_t type = 0;
    Span bytes;
    bool resident() const { return Get<std::uint8_t>(bytes, 0x08) == 0; }
    bool named() const { return Get<std::uint8_t>(bytes, 0x09) != 0; }
    // A resident value, or nothing when it does not lie inside the attribute.
    bool Value(Span& value) const {
        const std::uint32_t length = Get<std::uint32_t>(bytes, 0x10);
        const std::uint16_t offset = Get<std::uint16_t>(bytes, 0x14);
        if (std::uint64_t{offset} + length > bytes.size()) return false;
        value = bytes.subspan(offset, length);
        return true;
    }
};

// Calls `visit` for each attribute of a record until it returns false or
// the record ends. Returns false when the first attribute lies beyond any
// record a volume can have.
template <class Visit>
bool ForEachAttribute(Span record, Visit visit) {
    std::size_t cursor = Get<std::uint16_t>(record, 0x14);
    if (cursor > 1024) return false;
    while (cursor + 8 <= record.size()) {
        const std::uint32_t type = Get<std::uint32_t>(record, cursor);
        if (type == kEnd) break;
        const std::uint32_t length = Get<std::uint32_t>(record, cursor + 4);
        if (length < 0x18 || length > record.size() - cursor) break;
        if (!visit(Attribute{type, record.subspan(cursor, length)})) break;
        cursor += length;
    }
    return true;
}

int NameRank(std::uint8_t nameSpace) {
    switch (nameSpace) {
    case 1:
    case 3: return 3;  // Win32: the name the user gave
    case 0: return 2;  // POSIX
    default: return 1;  // the DOS short name
    }
}

class Gatherer {
public:
    Gatherer(const RecordSource& source, ItemRecord& item) : m_source(source), m_item(item) {}

    std::uint32_t Base(Span record, std::uint64_t number) {
        m_item = ItemRecord{};
        // A slot never used, or no record at all: nothing is listed of it.
        if (record.size() < 0x30 || std::memcmp(record.data(), "FILE", 4) != 0) return 0;
        // An extension record is part of another item, never one of its own.
        if (Get<std::uint64_t>(record, 0x20) != 0) return 0;
        m_item.isRecord = true;
        m_item.sequence = Get<std::uint16_t>(record, 0x10);
        const std::uint16_t flags = Get<std::uint16_t>(record, 0x16);
        m_item.inUse = (flags & 0x0001) != 0;
        m_item.directory = (flags & 0x0002) != 0;
        if (!Visit(record, true)) return kGatherInUse;
        if (m_error) return m_error;
        if (!m_list.empty()) FollowList(number);
        Finish();
        return m_error;
    }

private:
    // Takes what the item needs from one record; false when its first
    // attribute lies out of reach.
    bool Visit(Span record, bool base) {
        return ForEachAttribute(record, [&](const Attribute& a) {
            switch (a.type) {
            case kStandardInformation:
                if (base) {
                    Span value;
                    if (!a.resident() || !a.Value(value)) return Damaged();
                    std::memcpy(m_item.standardInfo, value.data(),
                                std::min(value.size(), sizeof m_item.standardInfo));
                }
                break;
            case kFileName: {
                Span value;
                if (!a.resident() || !a.Value(value)) return Damaged();
                const int rank = NameRank(Get<std::uint8_t>(value, 0x41));
                if (rank > m_nameRank) {
                    m_nameRank = rank;
                    m_item.fileName.assign(value.begin(), value.end());
                }
                break;
            }
            case kAttributeList:
                if (base) ReadList(a);
                break;
            case kData:
                if (!a.named())
                    TakeData(a, m_item.data, m_pieces);
                else
                    TakeNamed(a);
                break;
            case kLoggedUtilityStream: m_item.hasUtilityStream = true; break;
            default: break;
            }
            return true;
        });
    }

    bool Damaged() {
        m_error = kGatherDamaged;
        return false;
    }

    void ReadList(const Attribute& a) {
        if (a.resident()) {
            Span value;
            if (a.Value(value)) m_list.assign(value.begin(), value.end());
            return;
        }
        // A long list lives in clusters of its own.
        const std::uint64_t size = Get<std::uint64_t>(a.bytes, 0x30);
        if (!m_source.clusters || size == 0 || size > kMaxListBytes) return;
        std::vector<Extent> extents;
        ReadExtents(a.bytes, Get<std::uint16_t>(a.bytes, 0x20), 0, extents);
        std::vector<std::uint8_t> bytes;
        for (const Extent& e : extents) {
            if (bytes.size() >= size) break;
            if (e.lcn < 0 || e.clusters > kMaxListBytes / m_source.clusterSize + 1) break;
            const std::size_t at = bytes.size();
            bytes.resize(at + static_cast<std::size_t>(e.clusters * m_source.clusterSize));
            if (!m_source.clusters(static_cast<std::uint64_t>(e.lcn), e.clusters, bytes.data() + at)) {
                bytes.resize(at);
                break;
            }
        }
        bytes.resize(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(size)));
        m_list = std::move(bytes);
    }

    void TakeNamed(const Attribute& a) {
        const std::uint8_t length = Get<std::uint8_t>(a.bytes, 0x09);
        const std::uint16_t offset = Get<std::uint16_t>(a.bytes, 0x0A);
        if (std::size_t{offset} + 2u * length > a.bytes.size()) return;
        std::u16string name(length, u'\0');
        std::memcpy(name.data(), a.bytes.data() + offset, 2u * length);
        std::size_t k = 0;
        while (k < m_item.streams.size() && m_item.streams[k].name != name) ++k;
        if (k == m_item.streams.size()) {
            if (m_item.streams.size() >= kMaxStreams) return;
            m_item.streams.push_back({std::move(name), {}});
            m_namedPieces.emplace_back();
        }
        TakeData(a, m_item.streams[k].data, m_namedPieces[k]);
    }

    void TakeData(const Attribute& a, DataStream& d, std::vector<Extent>& pieces) {
        if (a.resident()) {
            Span value;
            if (!a.Value(value)) return;
            d = DataStream{};
            d.present = true;
            d.resident = true;
            if (m_source.values) d.value.assign(value.begin(), value.end());
            d.size = d.initialized = d.allocated = value.size();
            d.flags = Get<std::uint16_t>(a.bytes, 0x0C);
            return;
        }
        const std::uint64_t firstVcn = Get<std::uint64_t>(a.bytes, 0x10);
        if (firstVcn == 0) {
            // The first piece carries the stream's sizes and flags.
            d.present = true;
            d.resident = false;
            d.size = Get<std::uint64_t>(a.bytes, 0x30);
            d.initialized = Get<std::uint64_t>(a.bytes, 0x38);
            d.allocated = Get<std::uint64_t>(a.bytes, 0x28);
            d.flags = Get<std::uint16_t>(a.bytes, 0x0C);
            d.compressionUnit = Get<std::uint16_t>(a.bytes, 0x22);
        }
        std::vector<Extent> piece;
        if (!ReadExtents(a.bytes, Get<std::uint16_t>(a.bytes, 0x20), firstVcn, piece)) d.damaged = true;
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }

    // Visits the records the attribute list names for names and data, in the
    // order of the list; a record that no longer belongs to the item ends it.
    void FollowList(std::uint64_t number) {
        if (!m_source.record) return;
        const Span list(m_list);
        std::vector<std::uint64_t> visited;
        std::vector<std::uint8_t> record;
        for (std::size_t at = 0; at + 0x1A <= list.size();) {
            const std::uint16_t length = Get<std::uint16_t>(list, at + 4);
            if (length < 0x1A) break;
            const std::uint32_t type = Get<std::uint32_t>(list, at);
            const std::uint64_t reference = Get<std::uint64_t>(list, at + 0x10);
            at += length;
            // Names, and data: the unnamed stream and the named ones (an
            // extension record may hold nothing but a stream).
            if (type != kFileName && type != kData) continue;
            const std::uint64_t extension = reference & 0xFFFFFFFFFFFFull;
            if (extension == number) continue;
            if (std::find(visited.begin(), visited.end(), extension) != visited.end()) continue;
            if (visited.size() >= kMaxExtensions) break;
            visited.push_back(extension);
            if (!m_source.record(extension, record)) {
                m_item.listIncomplete = true;
                break;
            }
            if (!Belongs(record, number, reference)) break;
            m_item.extensions.push_back(extension);
            if (!Visit(record, false) || m_error) break;
        }
        m_error = 0;  // damage in an extension ends the list, not the item
    }

    // True when `record` is still the extension that the list's `reference`
    // names of the base record `number`. Freeing a record moves its sequence
    // number on by one, so a deleted item's records may each be one ahead.
    bool Belongs(Span record, std::uint64_t number, std::uint64_t reference) const {
        if (record.size() < 0x30 || std::memcmp(record.data(), "FILE", 4) != 0) return false;
        const bool inUse = (Get<std::uint16_t>(record, 0x16) & 0x0001) != 0;
        if (inUse != m_item.inUse) return false;
        const std::uint64_t baseReference = Get<std::uint64_t>(record, 0x20);
        if ((baseReference & 0xFFFFFFFFFFFFull) != number) return false;
        const std::uint16_t lag = m_item.inUse ? 0 : 1;
        auto near = [lag](std::uint16_t stated, std::uint16_t now) {
            return stated == 0 || now == stated || static_cast<std::uint16_t>(stated + lag) == now;
        };
        return near(static_cast<std::uint16_t>(baseReference >> 48), m_item.sequence) &&
               near(static_cast<std::uint16_t>(reference >> 48), Get<std::uint16_t>(record, 0x10));
    }

    // Puts the data pieces in VCN order and keeps them while they follow on
    // from each other.
    void Finish() {
        Order(m_item.data, m_pieces);
        for (std::size_t k = 0; k < m_item.streams.size(); ++k) Order(m_item.streams[k].data, m_namedPieces[k]);
    }

    static void Order(DataStream& d, std::vector<Extent>& pieces) {
        if (d.resident) return;
        std::stable_sort(pieces.begin(), pieces.end(), [](const Extent& a, const Extent& b) { return a.vcn < b.vcn; });
        std::uint64_t next = 0;
        for (const Extent& e : pieces) {
            if (e.vcn != next) break;
            d.extents.push_back(e);
            next += e.clusters;
        }
        d.mappedClusters = next;
    }

    const RecordSource& m_source;
    ItemRecord& m_item;
    std::uint32_t m_error = 0;
    int m_nameRank = 0;
    std::vector<std::uint8_t> m_list;
    std::vector<Extent> m_pieces;
    std::vector<std::vector<Extent>> m_namedPieces;  // of each named stream
};

}  // namespace

bool ReadExtents(Span bytes, std::size_t start, std::uint64_t vcn, std::vector<Extent>& extents) {
    RunListReader reader(core::Bytes(bytes.data(), bytes.size()), start);
    std::int64_t lcn = 0;
    for (;;) {
        RunEntry run;
        const auto step = reader.Next(run);
        if (step == RunListReader::Step::End) return true;
        if (step == RunListReader::Step::Damaged) return false;
        if (run.length == 0 || run.length > (std::uint64_t{1} << 48)) return false;
        Extent e;
        e.vcn = vcn;
        e.clusters = run.length;
        if (!run.sparse) {
            // A damaged list can name offsets whose sum leaves every volume.
            if (__builtin_add_overflow(lcn, run.offset, &lcn) || lcn < 0) return false;
            e.lcn = lcn;
        }
        extents.push_back(e);
        if (__builtin_add_overflow(vcn, run.length, &vcn)) return false;
    }
}

bool RecordNumberOf(Span record, std::uint64_t& number) {
    // Records of NTFS 3.1 keep their own number behind the header fields that
    // older ones end with; their update sequence then starts at 0x30.
    if (record.size() < 0x30 || std::memcmp(record.data(), "FILE", 4) != 0) return false;
    if (Get<std::uint16_t>(record, 0x04) < 0x30) return false;
    number = Get<std::uint32_t>(record, 0x2C);
    return true;
}

std::uint32_t GatherItem(Span base, std::uint64_t number, const RecordSource& source, ItemRecord& item) {
    return Gatherer(source, item).Base(base, number);
}

}  // namespace ntfs
