// Builds small synthetic NTFS volumes and MFT records for the cases real
// formatting tools cannot make: damaged records, odd names, fragmented MFTs.
// The volume has 512-byte sectors, 4096-byte clusters and 1024-byte records
// unless said otherwise; records get a valid update sequence.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

struct NtfsName {
    std::uint64_t parent = 5;      // parent reference (record number; sequence in the top 16 bits)
    std::u16string name;
    std::uint8_t nameSpace = 1;    // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::uint32_t flags = 0;       // 0x10000000 folder
    std::uint64_t dataSize = 0;
};

struct NtfsRun {
    std::uint64_t length;          // clusters
    std::int64_t start;            // absolute cluster; -1 for a sparse run
};

struct NtfsRecordSpec {
    bool inUse = false;
    bool directory = false;
    std::uint32_t attributes = 0x20;  // standard-information file attributes
    std::uint64_t changeTime = 132000000000000000ull;  // FILETIME of the record change
    std::uint64_t modificationTime = 0;                // FILETIME of the data's change; 0: changeTime
    std::uint16_t sequence = 1;                        // the record's sequence number
    std::vector<NtfsName> names;
    bool hasData = true;
    std::vector<std::uint8_t> residentData;  // used when runs is empty
    std::vector<NtfsRun> runs;               // non-resident data
    std::uint64_t dataSize = 0;              // non-resident data size
    std::uint64_t allocatedSize = 0;         // 0: the runs' clusters
    std::uint16_t compressionUnit = 0;       // 4: compressed in units of 16 clusters
    std::uint16_t dataFlags = 0;             // attribute flags: 0x0001 compressed, 0x4000 encrypted
    std::vector<std::vector<std::uint8_t>> extraAttributes;  // raw attributes appended before the end marker
};

// Encodes one attribute.
std::vector<std::uint8_t> ResidentAttribute(std::uint32_t type, const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> NonResidentAttribute(std::uint32_t type, const std::vector<NtfsRun>& runs,
                                               std::uint64_t dataSize, std::uint64_t allocatedSize,
                                               std::uint32_t clusterSize, std::uint64_t firstVcn = 0);
std::vector<std::uint8_t> EncodeRunList(const std::vector<NtfsRun>& runs);
std::vector<std::uint8_t> FileNameValue(const NtfsName& name);

// One entry of an attribute list: an attribute of `type` (from `firstVcn`)
// held by the record `reference` (number, sequence in the top 16 bits).
std::vector<std::uint8_t> AttributeListEntry(std::uint32_t type, std::uint64_t firstVcn, std::uint64_t reference,
                                             const std::u16string& name = {});
// An extension record of the base record `baseReference`, holding these
// attributes; without update sequence.
std::vector<std::uint8_t> ExtensionRecord(std::uint64_t baseReference, bool inUse,
                                          const std::vector<std::vector<std::uint8_t>>& attributes,
                                          std::uint16_t sequence = 1, std::uint32_t size = 1024);

// A record of `size` bytes, with update sequence applied when `protect` is set.
std::vector<std::uint8_t> MakeRecord(const NtfsRecordSpec& spec, std::uint32_t size = 1024,
                                     std::uint32_t clusterSize = 4096, bool protect = true);
// Puts the update sequence on a record built by hand.
void ProtectRecord(std::vector<std::uint8_t>& record, std::uint16_t sequence = 0x0101);

// Moves a cluster of a built image to another (an old copy of MFT records
// left outside the MFT): copied there, zeros where it was.
void MoveCluster(std::vector<std::uint8_t>& image, std::uint64_t from, std::uint64_t to,
                 std::uint32_t clusterSize = 4096);

class NtfsVolumeBuilder {
public:
    // `clusters` clusters of 4096 bytes; the MFT starts at cluster `mftCluster`
    // and holds `records` records, contiguous unless SetMftRuns is used.
    NtfsVolumeBuilder(std::uint32_t clusters, std::uint32_t records, std::uint32_t mftCluster = 16);

    // Places the MFT's data in these runs instead (each run's clusters hold
    // consecutive records).
    void SetMftRuns(const std::vector<NtfsRun>& runs);
    void SetMirrorCluster(std::uint64_t cluster) { m_mirror = cluster; }
    void SetRecord(std::uint32_t number, const NtfsRecordSpec& spec);
    void SetRawRecord(std::uint32_t number, const std::vector<std::uint8_t>& bytes);
    // Writes bytes at a cluster of the volume (file data).
    void PutCluster(std::uint64_t cluster, const std::vector<std::uint8_t>& bytes);
    // Gives the volume a $Bitmap (record 6, its bits at `cluster`) that shows
    // every cluster in use but these.
    void SetBitmap(std::uint64_t cluster, const std::set<std::uint64_t>& freeClusters) {
        m_bitmap = true;
        m_bitmapCluster = cluster;
        m_freeClusters = freeClusters;
    }

    std::vector<std::uint8_t> Build() const;
    std::uint32_t clusterSize() const { return 4096; }
    // Where record `number` lies on the volume.
    std::uint64_t RecordOffset(std::uint32_t number) const;

private:
    std::uint32_t m_clusters;
    std::uint32_t m_records;
    std::uint64_t m_mirror;
    std::vector<NtfsRun> m_mftRuns;
    std::vector<std::vector<std::uint8_t>> m_recordBytes;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> m_clusterData;
    bool m_bitmap = false;
    std::uint64_t m_bitmapCluster = 0;
    std::set<std::uint64_t> m_freeClusters;
};

}  // namespace testing_support
