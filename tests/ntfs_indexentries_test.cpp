// The index entries of a wiped item's name, zeroed in an index node as the
// wipe does it in $INDEX_ROOT and INDX blocks: live entries taken out, keys
// in the slack zeroed, other items' entries never touched, and the update
// sequence put back after the edit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntfs/fixup.h"
#include "ntfs/indexentries.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& b, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A $FILE_NAME value: parent reference and name (Win32 namespace).
Bytes NameValue(std::uint64_t parent, const std::u16string& name) {
    Bytes v(0x42 + 2 * name.size(), 0);
    Put(v, 0, parent, 8);
    v[0x40] = static_cast<std::uint8_t>(name.size());
    v[0x41] = 1;
    std::memcpy(v.data() + 0x42, name.data(), 2 * name.size());
    return v;
}

// An index entry of record `number` with the key `key`.
Bytes Entry(std::uint64_t number, const Bytes& key, std::uint16_t flags = 0) {
    Bytes e((0x10 + key.size() + 7) / 8 * 8, 0);
    Put(e, 0, number | (std::uint64_t{3} << 48), 8);
    Put(e, 8, e.size(), 2);
    Put(e, 10, key.size(), 2);
    Put(e, 12, flags, 2);
    std::copy(key.begin(), key.end(), e.begin() + 0x10);
    return e;
}

// A node: header, the live entries and the end mark, then `slack` after the
// used size, in `allocated` bytes.
Bytes Node(const std::vector<Bytes>& live, const Bytes& slack, std::size_t allocated) {
    Bytes node(0x10, 0);
    for (const Bytes& e : live) node.insert(node.end(), e.begin(), e.end());
    Bytes end(0x10, 0);
    Put(end, 8, 0x10, 2);
    Put(end, 12, 0x02, 2);
    node.insert(node.end(), end.begin(), end.end());
    const std::size_t used = node.size();
    node.insert(node.end(), slack.begin(), slack.end());
    node.resize(allocated, 0);
    Put(node, 0, 0x10, 4);
    Put(node, 4, used, 4);
    Put(node, 8, allocated, 4);
    return node;
}

bool Holds(const Bytes& b, const Bytes& part) {
    return std::search(b.begin(), b.end(), part.begin(), part.end()) != b.end();
}

constexpr std::uint64_t kFolder = 5 | (std::uint64_t{5} << 48);

TEST(NtfsIndexEntries, OnlyTheItemsEntryBytesChange) {
    const Bytes mine = NameValue(kFolder, u"victim.bin");
    const Bytes a = Entry(70, NameValue(kFolder, u"alpha.txt"));
    const Bytes z = Entry(72, NameValue(kFolder, u"zulu.txt"));
    const Bytes victim = Entry(71, mine);

    struct Case {
        const char* name;
        Bytes node;
        bool changes;
    };
    // In the slack: the whole entry; the entry whose header the end mark
    // took (its key alone is left); an entry of another record of the same
    // name in the same folder; the same name under another folder.
    Bytes headless = victim;
    std::fill(headless.begin(), headless.begin() + 0x10, 0);
    const Case cases[] = {
        {"live leaf entry", Node({a, victim, z}, {}, 512), true},
        {"live entry with a sub-node", Node({a, Entry(71, mine, 0x01), z}, {}, 512), false},
        {"slack, whole entry", Node({a, z}, victim, 512), true},
        {"slack, key after a lost header", Node({a, z}, headless, 512), true},
        {"slack, another record of that name", Node({a, z}, Entry(90, mine), 512), false},
        {"slack, that name in another folder", Node({a, z}, Entry(71, NameValue(6 | (1ull << 48), u"victim.bin")), 512),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes node = c.node;
        const std::size_t changed = ntfs::ZeroNameEntries(node, 71, {mine});
        EXPECT_EQ(changed != 0, c.changes);
        if (!c.changes) {
            EXPECT_EQ(node, c.node);
            continue;
        }
        // The name is gone, the other entries are whole and still live.
        const Bytes name(mine.begin() + 0x42, mine.end());
        EXPECT_FALSE(Holds(node, name));
        EXPECT_TRUE(Holds(node, a));
        EXPECT_TRUE(Holds(node, z));
        std::uint32_t used = 0;
        std::memcpy(&used, node.data() + 4, 4);
        EXPECT_EQ(used, 0x10 + a.size() + z.size() + 0x10);
        // Changed bytes are zeros now.
        for (std::size_t i = 0; i < node.size(); ++i) {
            if (node[i] != c.node[i] && std::string(c.name) != "live leaf entry") {
                EXPECT_EQ(node[i], 0) << i;
            }
        }
    }
}

TEST(NtfsIndexEntries, TheUpdateSequenceIsPutBackAfterAnEdit) {
    // An INDX-like record of two strides: its stride ends carry the sequence
    // number, the saved bytes lie in the array.
    Bytes block(1024, 0);
    std::memcpy(block.data(), "INDX", 4);
    Put(block, 4, 0x28, 2);
    Put(block, 6, 3, 2);
    Put(block, 0x28, 0x0007, 2);
    Put(block, 0x2A, 0xAABB, 2);
    Put(block, 0x2C, 0xCCDD, 2);
    Put(block, 510, 0x0007, 2);
    Put(block, 1022, 0x0007, 2);
    ASSERT_TRUE(ntfs::ApplyFixups(block));
    EXPECT_EQ(block[510], 0xBB);
    // An edit across the first stride's end.
    std::fill(block.begin() + 500, block.begin() + 520, 0);
    ASSERT_TRUE(ntfs::ProtectFixups(block));
    EXPECT_EQ(block[510], 0x07);
    EXPECT_EQ(block[511], 0x00);
    EXPECT_EQ(block[0x2A], 0x00);  // the edited bytes saved
    EXPECT_EQ(block[0x2C], 0xDD);  // the other stride's as they were
    ASSERT_TRUE(ntfs::ApplyFixups(block));
    EXPECT_EQ(block[510], 0x00);
    EXPECT_EQ(block[1022], 0xDD);
}

}  // namespace
