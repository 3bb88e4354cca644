// One file or folder as its MFT records describe it: the base record and,
// when an attribute list moved attributes out of it, the extension records
// that hold its names and the further pieces of its unnamed data stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ntfs {

// A piece of a non-resident stream: `clusters` clusters from virtual cluster
// `vcn`, stored from cluster `lcn`, or a sparse piece (lcn -1) that holds
// zeros and no clusters.
struct Extent {
    std::uint64_t vcn = 0;
    std::uint64_t clusters = 0;
    std::int64_t lcn = -1;
};

// Flags of a data attribute.
constexpr std::uint16_t kStreamCompressed = 0x0001;
constexpr std::uint16_t kStreamEncrypted = 0x4000;
constexpr std::uint16_t kStreamSparse = 0x8000;

// The unnamed $DATA attribute: the file's content. Named streams are not
// part of it.
struct DataStream {
    bool present = false;     // a header of the stream (its first piece) was found
    bool resident = false;
    std::vector<std::uint8_t> value;  // a resident stream's bytes (unless the source wants none)
    std::uint64_t size = 0;           // data size
    std::uint64_t initialized = 0;    // bytes past this read as zeros
    std::uint64_t allocated = 0;
    std::uint16_t flags = 0;
    std::uint16_t compressionUnit = 0;  // log2 of the clusters of a unit
    std::vector<Extent> extents;        // in VCN order, without gaps
    // Clusters the extents cover; less than the stream's when a piece was
    // damaged or lies in a record that could not be followed.
    std::uint64_t mappedClusters = 0;
    bool damaged = false;  // a run list of the stream is damaged
};

// A named $DATA attribute (an alternate stream): its name and its data.
struct NamedStream {
    std::u16string name;
    DataStream data;
};

struct ItemRecord {
    bool isRecord = false;  // the base starts with "FILE"
    bool inUse = false;
    bool directory = false;
    std::uint16_t sequence = 0;
    std::uint8_t standardInfo[72] = {};  // $STANDARD_INFORMATION, zero-padded
    std::vector<std::uint8_t> fileName;  // the $FILE_NAME value kept
    DataStream data;
    // The named data streams, in the order their first pieces were met.
    std::vector<NamedStream> streams;
    bool hasUtilityStream = false;  // a $LOGGED_UTILITY_STREAM is present
    // The extension records whose clusters hold the item's attributes.
    std::vector<std::uint64_t> extensions;
    // The attribute list names a record the source does not have at hand.
    bool listIncomplete = false;
};

// Where the gatherer finds what the base record does not hold.
struct RecordSource {
    std::uint32_t recordSize = 1024;
    std::uint32_t clusterSize = 4096;
    // Copies the fixed-up record of MFT number `number`; false when it is not
    // at hand. May be empty: then no extension record is followed.
    std::function<bool(std::uint64_t number, std::vector<std::uint8_t>& record)> record;
    // Reads `count` clusters from `lcn` (a non-resident attribute list);
    // false on failure. May be empty.
    std::function<bool(std::uint64_t lcn, std::uint64_t count, std::uint8_t* into)> clusters;
    // False where only the item's listing is wanted: a resident stream's
    // bytes are then not kept (its size and flags are), and are read again
    // from the record when the item is extracted.
    bool values = true;
};

// Result codes besides 0 (they match the engine's).
constexpr std::uint32_t kGatherInUse = 40;       // first attribute offset out of any record
constexpr std::uint32_t kGatherDamaged = 44;     // a value lies beyond its record

// Gathers the item whose fixed-up base record is `base` and whose MFT number
// is `number`. Only the base record's attributes count when the source has
// no record lookup.
std::uint32_t GatherItem(std::span<const std::uint8_t> base, std::uint64_t number, const RecordSource& source,
                         ItemRecord& item);

// The MFT number a record states of itself (NTFS 3.1 records), or nothing.
bool RecordNumberOf(std::span<const std::uint8_t> record, std::uint64_t& number);

// Reads a run list into extents from `vcn` on; false when it is damaged (the
// extents then end before the damage).
bool ReadExtents(std::span<const std::uint8_t> bytes, std::size_t start, std::uint64_t vcn,
                 std::vector<Extent>& extents);

}  // namespace ntfs
