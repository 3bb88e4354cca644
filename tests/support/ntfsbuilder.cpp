#include "support/ntfsbuilder.h"

#include <stdexcept>

#include "support/imagebuilder.h"

namespace testing_support {
namespace {

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, int width) {
    if (at + width > b.size()) throw std::out_of_range("attribute field past its end");
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

std::vector<std::uint8_t> ResidentAttribute(std::uint32_t type, const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> a(Align8(0x18 + value.size()), 0);
    Put(a, 0x00, type, 4);
    Put(a, 0x04, a.size(), 4);
    Put(a, 0x08, 0, 1);
    Put(a, 0x0A, 0x18, 2);
    Put(a, 0x10, value.size(), 4);
    Put(a, 0x14, 0x18, 2);
    std::copy(value.begin(), value.end(), a.begin() + 0x18);
    return a;
}

std::vector<std::uint8_t> EncodeRunList(const std::vector<NtfsRun>& runs) {
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    auto width = [](std::uint64_t v, bool isSigned) {
        int w = 1;
        if (isSigned) {
            const auto s = static_cast<std::int64_t>(v);
            while (w < 8 && !(s >= -(std::int64_t{1} << (8 * w - 1)) && s < (std::int64_t{1} << (8 * w - 1)))) ++w;
        } else {
            while (w < 8 && (v >> (8 * w)) != 0) ++w;
        }
        return w;
    };
    for (const auto& r : runs) {
        const int lw = width(r.length, false);
        if (r.start < 0) {
            out.push_back(static_cast<std::uint8_t>(lw));
            for (int i = 0; i < lw; ++i) out.push_back(static_cast<std::uint8_t>(r.length >> (8 * i)));
            continue;
        }
        const std::int64_t delta = r.start - previous;
        previous = r.start;
        const int ow = width(static_cast<std::uint64_t>(delta), true);
        out.push_back(static_cast<std::uint8_t>(lw | (ow << 4)));
        for (int i = 0; i < lw; ++i) out.push_back(static_cast<std::uint8_t>(r.length >> (8 * i)));
        for (int i = 0; i < ow; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
    }
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> NonResidentAttribute(std::uint32_t type, const std::vector<NtfsRun>& runs,
                                               std::uint64_t dataSize, std::uint64_t allocatedSize,
                                               std::uint32_t clusterSize, std::uint64_t firstVcn) {
    const auto list = EncodeRunList(runs);
    std::uint64_t clusters = 0;
    for (const auto& r : runs) clusters += r.length;
    std::vector<std::uint8_t> a(Align8(0x40 + list.size()), 0);
    Put(a, 0x00, type, 4);
    Put(a, 0x04, a.size(), 4);
    Put(a, 0x08, 1, 1);
    Put(a, 0x0A, 0x40, 2);
    Put(a, 0x10, firstVcn, 8);
    Put(a, 0x18, firstVcn + clusters - 1, 8);
    Put(a, 0x20, 0x40, 2);
    Put(a, 0x28, allocatedSize ? allocatedSize : clusters * clusterSize, 8);
    Put(a, 0x30, dataSize, 8);
    Put(a, 0x38, dataSize, 8);
    std::copy(list.begin(), list.end(), a.begin() + 0x40);
    return a;
}

std::vector<std::uint8_t> FileNameValue(const NtfsName& n) {
    std::vector<std::uint8_t> v(0x42 + 2 * n.name.size(), 0);
    Put(v, 0x00, n.parent, 8);
    Put(v, 0x30, n.dataSize, 8);
    Put(v, 0x38, n.flags, 4);
    Put(v, 0x40, n.name.size(), 1);
    Put(v, 0x41, n.nameSpace, 1);
    for (std::size_t i = 0; i < n.name.size(); ++i) Put(v, 0x42 + 2 * i, n.name[i], 2);
    return v;
}

std::vector<std::uint8_t> AttributeListEntry(std::uint32_t type, std::uint64_t firstVcn, std::uint64_t reference,
                                             const std::u16string& name) {
    std::vector<std::uint8_t> e(Align8(0x1A + 2 * name.size()), 0);
    Put(e, 0x00, type, 4);
    Put(e, 0x04, e.size(), 2);
    Put(e, 0x06, name.size(), 1);
    Put(e, 0x07, 0x1A, 1);
    Put(e, 0x08, firstVcn, 8);
    Put(e, 0x10, reference, 8);
    for (std::size_t i = 0; i < name.size(); ++i) Put(e, 0x1A + 2 * i, name[i], 2);
    return e;
}

std::vector<std::uint8_t> ExtensionRecord(std::uint64_t baseReference, bool inUse,
                                          const std::vector<std::vector<std::uint8_t>>& attributes,
                                          std::uint16_t sequence, std::uint32_t size) {
    std::vector<std::uint8_t> r(size, 0);
    r[0] = 'F';
    r[1] = 'I';
    r[2] = 'L';
    r[3] = 'E';
    Put(r, 0x10, sequence, 2);
    Put(r, 0x14, 0x38, 2);
    Put(r, 0x16, inUse ? 1 : 0, 2);
    Put(r, 0x1C, size, 4);
    Put(r, 0x20, baseReference, 8);
    std::size_t at = 0x38;
    for (const auto& a : attributes) {
        if (at + a.size() + 8 > size) throw std::out_of_range("record full");
        std::copy(a.begin(), a.end(), r.begin() + at);
        at += a.size();
    }
    Put(r, at, 0xFFFFFFFFu, 4);
    Put(r, 0x18, at + 8, 4);
    return r;
}

void ProtectRecord(std::vector<std::uint8_t>& record, std::uint16_t sequence) {
    const std::size_t strides = record.size() / 512;
    const std::size_t usa = 0x30;
    Put(record, 0x04, usa, 2);
    Put(record, 0x06, strides + 1, 2);
    Put(record, usa, sequence, 2);
    for (std::size_t i = 1; i <= strides; ++i) {
        record[usa + 2 * i] = record[i * 512 - 2];
        record[usa + 2 * i + 1] = record[i * 512 - 1];
        Put(record, i * 512 - 2, sequence, 2);
    }
}

std::vector<std::uint8_t> MakeRecord(const NtfsRecordSpec& spec, std::uint32_t size, std::uint32_t clusterSize,
                                     bool protect) {
    std::vector<std::uint8_t> r(size, 0);
    r[0] = 'F';
    r[1] = 'I';
    r[2] = 'L';
    r[3] = 'E';
    Put(r, 0x10, spec.sequence, 2);  // sequence number
    Put(r, 0x12, 1, 2);      // link count
    Put(r, 0x14, 0x38, 2);   // first attribute
    Put(r, 0x16, (spec.inUse ? 1 : 0) | (spec.directory ? 2 : 0), 2);
    Put(r, 0x1C, size, 4);
    std::size_t at = 0x38;
    auto append = [&](const std::vector<std::uint8_t>& attribute) {
        if (at + attribute.size() + 8 > size) throw std::out_of_range("record full");
        std::copy(attribute.begin(), attribute.end(), r.begin() + at);
        at += attribute.size();
    };
    std::vector<std::uint8_t> info(0x48, 0);
    Put(info, 0x00, spec.changeTime, 8);
    Put(info, 0x08, spec.modificationTime ? spec.modificationTime : spec.changeTime, 8);
    Put(info, 0x10, spec.changeTime, 8);
    Put(info, 0x18, spec.changeTime, 8);
    Put(info, 0x20, spec.attributes, 4);
    append(ResidentAttribute(0x10, info));
    for (const auto& name : spec.names) append(ResidentAttribute(0x30, FileNameValue(name)));
    if (spec.hasData && !spec.directory) {
        if (spec.runs.empty()) {
            auto data = ResidentAttribute(0x80, spec.residentData);
            Put(data, 0x0C, spec.dataFlags, 2);
            append(data);
        } else {
            auto data = NonResidentAttribute(0x80, spec.runs, spec.dataSize, spec.allocatedSize, clusterSize);
            Put(data, 0x0C, spec.dataFlags, 2);
            Put(data, 0x22, spec.compressionUnit, 2);
            append(data);
        }
    }
    for (const auto& extra : spec.extraAttributes) append(extra);
    Put(r, at, 0xFFFFFFFFu, 4);
    Put(r, 0x18, at + 8, 4);  // bytes in use
    if (protect) ProtectRecord(r);
    return r;
}

NtfsVolumeBuilder::NtfsVolumeBuilder(std::uint32_t clusters, std::uint32_t records, std::uint32_t mftCluster)
    : m_clusters(clusters), m_records(records), m_mirror(2), m_recordBytes(records) {
    const std::uint64_t mftClusters = (std::uint64_t{records} * 1024 + 4095) / 4096;
    m_mftRuns = {{mftClusters, mftCluster}};
}

void NtfsVolumeBuilder::SetMftRuns(const std::vector<NtfsRun>& runs) { m_mftRuns = runs; }

void NtfsVolumeBuilder::SetRecord(std::uint32_t number, const NtfsRecordSpec& spec) {
    m_recordBytes.at(number) = MakeRecord(spec);
    Put(m_recordBytes.at(number), 0x2C, number, 4);  // the record's own number
}

void NtfsVolumeBuilder::SetRawRecord(std::uint32_t number, const std::vector<std::uint8_t>& bytes) {
    m_recordBytes.at(number) = bytes;
}

void NtfsVolumeBuilder::PutCluster(std::uint64_t cluster, const std::vector<std::uint8_t>& bytes) {
    m_clusterData.emplace_back(cluster, bytes);
}

std::uint64_t NtfsVolumeBuilder::RecordOffset(std::uint32_t number) const {
    std::uint64_t index = number;
    for (const auto& run : m_mftRuns) {
        const std::uint64_t inRun = run.length * 4;
        if (index < inRun) return static_cast<std::uint64_t>(run.start) * 4096 + index * 1024;
        index -= inRun;
    }
    throw std::out_of_range("record beyond the MFT's runs");
}

std::vector<std::uint8_t> NtfsVolumeBuilder::Build() const {
    ImageBuilder image(std::size_t{m_clusters} * 4096);
    image.Bytes(0, MakeNtfsBootSector(512, 8, std::uint64_t{m_clusters} * 8));
    image.U64(0x30, static_cast<std::uint64_t>(m_mftRuns.front().start)).U64(0x38, m_mirror);

    // Record 0 describes the MFT itself, unless the test wrote its own.
    std::vector<std::vector<std::uint8_t>> records = m_recordBytes;
    if (records[0].empty()) {
        NtfsRecordSpec mft;
        mft.inUse = true;
        mft.attributes = 0x06;
        mft.names = {{5, u"$MFT", 3, 0, std::uint64_t{m_records} * 1024}};
        mft.runs = m_mftRuns;
        mft.dataSize = std::uint64_t{m_records} * 1024;
        records[0] = MakeRecord(mft);
        Put(records[0], 0x2C, 0, 4);
    }
    std::vector<std::uint8_t> bitmapBytes;
    if (m_bitmap) {
        // $Bitmap: one bit per cluster, in use from the start up to the first
        // cluster a test leaves free.
        std::vector<std::uint8_t> bits((m_clusters + 7) / 8, 0);
        for (std::uint32_t c = 0; c < m_clusters; ++c) {
            if (!m_freeClusters.count(c)) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
        }
        NtfsRecordSpec bitmap;
        bitmap.inUse = true;
        bitmap.attributes = 0x06;
        bitmap.names = {{5, u"$Bitmap", 3}};
        const std::uint64_t clusters = (bits.size() + 4095) / 4096;
        bitmap.runs = {{clusters, m_bitmapCluster}};
        bitmap.dataSize = bits.size();
        records[6] = MakeRecord(bitmap);
        Put(records[6], 0x2C, 6, 4);
        bitmapBytes = bits;
    }
    if (records.size() > 5 && records[5].empty()) {
        NtfsRecordSpec root;
        root.inUse = true;
        root.directory = true;
        root.attributes = 0x06;
        root.names = {{5, u".", 3, 0x10000000, 0}};
        records[5] = MakeRecord(root);
        Put(records[5], 0x2C, 5, 4);
    }
    for (std::uint32_t i = 0; i < m_records; ++i) {
        if (!records[i].empty()) image.Bytes(RecordOffset(i), records[i]);
    }
    for (const auto& [cluster, bytes] : m_clusterData) image.Bytes(cluster * 4096, bytes);
    if (m_bitmap) image.Bytes(std::size_t{m_bitmapCluster} * 4096, bitmapBytes);
    return image.bytes();
}

void MoveCluster(std::vector<std::uint8_t>& image, std::uint64_t from, std::uint64_t to, std::uint32_t clusterSize) {
    std::copy(image.begin() + static_cast<std::ptrdiff_t>(from * clusterSize),
              image.begin() + static_cast<std::ptrdiff_t>((from + 1) * clusterSize),
              image.begin() + static_cast<std::ptrdiff_t>(to * clusterSize));
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(from * clusterSize),
              image.begin() + static_cast<std::ptrdiff_t>((from + 1) * clusterSize), 0);
}

}  // namespace testing_support
