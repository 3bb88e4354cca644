// RtlDecompressBuffer over LZNT1 data: format selection, hand-built streams
// that pin down the chunk and back-reference encoding, malformed streams,
// round trips through a small encoder kept in this file, mutated streams, and
// the clusters ntfs-3g wrote for one compression unit of a real NTFS file.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kChunk = 4096;
constexpr std::uint8_t kUntouched = 0xA5;

// ---------------------------------------------------------------------------
// Calling the decompressor on buffers of exactly the given sizes, so that the
// address sanitizer reports any access past either end.
// ---------------------------------------------------------------------------
struct Decoded {
    NTSTATUS status;
    ULONG size;       // *FinalUncompressedSize (kSizeSentinel if never written)
    Bytes out;        // the whole output buffer afterwards
};
constexpr ULONG kSizeSentinel = 0xDEADBEEF;

Decoded Decompress(const Bytes& in, std::size_t outSize, USHORT format = COMPRESSION_FORMAT_LZNT1) {
    std::unique_ptr<UCHAR[]> src(new UCHAR[in.size()]);
    std::copy(in.begin(), in.end(), src.get());
    std::unique_ptr<UCHAR[]> dst(new UCHAR[outSize]);
    std::fill_n(dst.get(), outSize, kUntouched);
    ULONG size = kSizeSentinel;
    const NTSTATUS status = RtlDecompressBuffer(format, dst.get(), static_cast<ULONG>(outSize), src.get(),
                                                static_cast<ULONG>(in.size()), &size);
    return {status, size, Bytes(dst.get(), dst.get() + outSize)};
}

Bytes Produced(const Decoded& d) { return Bytes(d.out.begin(), d.out.begin() + d.size); }

// Success means: the data came out, nothing past it was written.
void ExpectDecodes(const Bytes& in, const Bytes& expected, std::size_t outSize) {
    const Decoded d = Decompress(in, outSize);
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.size, expected.size());
    EXPECT_TRUE(Produced(d) == expected) << "decompressed bytes differ";
    EXPECT_TRUE(std::all_of(d.out.begin() + d.size, d.out.end(), [](std::uint8_t b) { return b == kUntouched; }))
        << "bytes written past the reported size";
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Pattern(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// ---------------------------------------------------------------------------
// Building LZNT1 streams from tokens, and a small greedy encoder on top.
// ---------------------------------------------------------------------------

// Displacement bits of a back-reference made with `pos` bytes of the chunk
// already out: 4 up to 16 bytes, 5 up to 32, ..., 12 past 2048.
unsigned WidthAt(std::size_t pos) { return std::max(4, static_cast<int>(std::bit_width(pos - 1))); }
std::size_t MaxLengthAt(std::size_t pos) { return (std::size_t{1} << (16 - WidthAt(pos))) + 2; }
std::size_t MaxDisplacementAt(std::size_t pos) { return std::size_t{1} << WidthAt(pos); }

std::uint16_t ReferenceWord(std::size_t pos, std::size_t displacement, std::size_t length) {
    const unsigned lengthBits = 16 - WidthAt(pos);
    EXPECT_GE(length, 3u);
    EXPECT_LE(length, MaxLengthAt(pos));
    EXPECT_GE(displacement, 1u);
    EXPECT_LE(displacement, MaxDisplacementAt(pos));
    return static_cast<std::uint16_t>(((displacement - 1) << lengthBits) | (length - 3));
}

// The body of one compressed chunk: flag bytes, each before its 8 tokens.
class ChunkWriter {
public:
    void Literal(std::uint8_t b) {
        Token(false);
        m_body.push_back(b);
        ++m_pos;
    }
    void Reference(std::size_t displacement, std::size_t length) {
        Word(ReferenceWord(m_pos, displacement, length));
        m_pos += length;
    }
    // A reference word as given, for streams that are wrong on purpose.
    void Word(std::uint16_t word) {
        Token(true);
        m_body.push_back(static_cast<std::uint8_t>(word));
        m_body.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    void Literals(const Bytes& bytes) {
        for (auto b : bytes) Literal(b);
    }
    std::size_t Position() const { return m_pos; }
    const Bytes& Body() const { return m_body; }

private:
    void Token(bool reference) {
        if (m_tokens == 8) {
            m_flagAt = m_body.size();
            m_body.push_back(0);
            m_tokens = 0;
        }
        if (reference) m_body[m_flagAt] |= static_cast<std::uint8_t>(1u << m_tokens);
        ++m_tokens;
    }
    Bytes m_body;
    std::size_t m_flagAt = 0;
    int m_tokens = 8;
    std::size_t m_pos = 0;
};

void AppendHeader(Bytes& s, std::uint16_t header) {
    s.push_back(static_cast<std::uint8_t>(header));
    s.push_back(static_cast<std::uint8_t>(header >> 8));
}
// Signature 3 in bits 12-14, unless told otherwise.
void AppendCompressed(Bytes& s, const Bytes& body, unsigned signature = 3) {
    EXPECT_LE(body.size(), kChunk) << "a chunk body cannot be this long";
    AppendHeader(s, static_cast<std::uint16_t>(0x8000 | (signature << 12) | (body.size() - 1)));
    s.insert(s.end(), body.begin(), body.end());
}
void AppendStored(Bytes& s, const Bytes& data) {
    AppendHeader(s, static_cast<std::uint16_t>(0x3000 | (data.size() - 1)));
    s.insert(s.end(), data.begin(), data.end());
}
void AppendEnd(Bytes& s) { AppendHeader(s, 0); }

// Greedy LZNT1 encoder: each 4096-byte piece becomes a compressed chunk, or a
// stored one when compressing does not make it smaller. Matches are found
// through hash chains over 3-byte prefixes within the chunk.
Bytes Compress(const Bytes& data) {
    Bytes stream;
    for (std::size_t base = 0; base < data.size(); base += kChunk) {
        const std::size_t n = std::min(kChunk, data.size() - base);
        const std::uint8_t* p = data.data() + base;
        std::vector<int> head(1 << 12, -1), prev(n, -1);
        auto hash = [&](std::size_t i) { return ((p[i] << 7) ^ (p[i + 1] << 4) ^ p[i + 2]) & 0xFFF; };
        auto insert = [&](std::size_t i) {
            if (i + 3 > n) return;
            const unsigned h = hash(i);
            prev[i] = head[h];
            head[h] = static_cast<int>(i);
        };
        ChunkWriter w;
        std::size_t pos = 0;
        while (pos < n) {
            std::size_t bestLen = 0, bestDisp = 0;
            if (pos > 0 && pos + 3 <= n) {
                const std::size_t maxLen = std::min(MaxLengthAt(pos), n - pos);
                const std::size_t maxDisp = std::min(MaxDisplacementAt(pos), pos);
                int steps = 0;
                for (int c = head[hash(pos)]; c >= 0 && steps < 64; c = prev[c], ++steps) {
                    const std::size_t disp = pos - static_cast<std::size_t>(c);
                    if (disp > maxDisp) break;
                    std::size_t len = 0;
                    while (len < maxLen && p[c + len] == p[pos + len]) ++len;
                    if (len > bestLen) bestLen = len, bestDisp = disp;
                }
            }
            if (bestLen >= 3) {
                w.Reference(bestDisp, bestLen);
                for (std::size_t i = 0; i < bestLen; ++i) insert(pos + i);
                pos += bestLen;
            } else {
                w.Literal(p[pos]);
                insert(pos);
                ++pos;
            }
        }
        if (w.Body().size() < n)
            AppendCompressed(stream, w.Body());
        else
            AppendStored(stream, Bytes(p, p + n));
    }
    AppendEnd(stream);
    return stream;
}

std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// ---------------------------------------------------------------------------
// Format selection and arguments
// ---------------------------------------------------------------------------
TEST(Lznt1Arguments, FormatSelectsStatus) {
    Bytes stream;
    AppendStored(stream, Str("plain"));
    AppendEnd(stream);
    const struct {
        USHORT format;
        NTSTATUS status;
    } cases[] = {
        {COMPRESSION_FORMAT_NONE, STATUS_INVALID_PARAMETER},
        {COMPRESSION_FORMAT_DEFAULT, STATUS_INVALID_PARAMETER},
        {COMPRESSION_FORMAT_LZNT1, STATUS_SUCCESS},
        {0x0102, STATUS_SUCCESS},  // LZNT1 with the maximum-compression engine bit
        {3, STATUS_UNSUPPORTED_COMPRESSION},
        {4, STATUS_UNSUPPORTED_COMPRESSION},
        {0x00FF, STATUS_UNSUPPORTED_COMPRESSION},
        {0x0100, STATUS_INVALID_PARAMETER},  // engine bit alone: format NONE
    };
    for (const auto& c : cases) {
        const Decoded d = Decompress(stream, 64, c.format);
        EXPECT_EQ(d.status, c.status) << "format 0x" << std::hex << c.format;
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(d.size, 5u);
            EXPECT_TRUE(Produced(d) == Str("plain"));
        } else {
            EXPECT_EQ(d.size, kSizeSentinel) << "size written on failure";
            EXPECT_EQ(d.out[0], kUntouched) << "output written on failure";
        }
    }
}

TEST(Lznt1Arguments, MissingPointersAreInvalid) {
    UCHAR in[4] = {0x00, 0x30, 'x', 0};  // stored chunk of one byte
    UCHAR out[8] = {};
    ULONG size = kSizeSentinel;
    EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out, sizeof out, in, 3, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, nullptr, sizeof out, in, 3, &size),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out, sizeof out, nullptr, 3, &size),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(size, kSizeSentinel);
    ASSERT_EQ(RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out, sizeof out, in, 3, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(out[0], 'x');
}

// ---------------------------------------------------------------------------
// Known streams
// ---------------------------------------------------------------------------

// The worked example of the published LZNT1 description: 142 bytes (a tune
// in note names, with its terminating NUL) compressed by the standard engine
// into one 59-byte chunk with overlapping back-references.
const Bytes kTuneCompressed = {
    0x38, 0xb0, 0x88, 0x46, 0x23, 0x20, 0x00, 0x20, 0x47, 0x20, 0x41, 0x00, 0x10, 0xa2, 0x47, 0x01,
    0xa0, 0x45, 0x20, 0x44, 0x00, 0x08, 0x45, 0x01, 0x50, 0x79, 0x00, 0xc0, 0x45, 0x20, 0x05, 0x24,
    0x13, 0x88, 0x05, 0xb4, 0x02, 0x4a, 0x44, 0xef, 0x03, 0x58, 0x02, 0x8c, 0x09, 0x16, 0x01, 0x48,
    0x45, 0x00, 0xbe, 0x00, 0x9e, 0x00, 0x04, 0x01, 0x18, 0x90, 0x00};
Bytes TunePlain() {
    const std::string s =
        "F# F# G A A G F# E D D E F# F# E E F# F# G A A G F# E D D E F# E D D E E F# D E F# G F# D E F# G F# E D "
        "E A F# F# G A A G F# E D D E F# E D D";
    return Concat(Str(s), Bytes{0});
}

struct KnownStream {
    const char* name;
    Bytes compressed;
    Bytes plain;
    std::size_t outSize;
};

std::vector<KnownStream> KnownStreams() {
    std::vector<KnownStream> v;
    v.push_back({"published example", kTuneCompressed, TunePlain(), 142});
    v.push_back({"published example, roomy buffer", kTuneCompressed, TunePlain(), 1000});

    // "abc" then one reference 3 back for 27 bytes: at position 3 the word
    // has 4 displacement bits and 12 length bits: (3-1)<<12 | (27-3).
    const Bytes abc = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x18, 0x20, 0x00, 0x00};
    Bytes abcPlain;
    for (int i = 0; i < 10; ++i) abcPlain = Concat(abcPlain, Str("abc"));
    v.push_back({"overlapping reference", abc, abcPlain, 30});
    Bytes abcSig0 = abc;
    abcSig0[1] = 0x80;  // signature bits 0 instead of 3
    v.push_back({"other signature bits", abcSig0, abcPlain, 30});
    Bytes abcNoEnd(abc.begin(), abc.end() - 2);
    v.push_back({"buffer ends without end marker", abcNoEnd, abcPlain, 30});
    v.push_back({"data after the end marker is ignored", Concat(abc, Bytes{0x05, 0xB0, 0x00, 'z'}), abcPlain, 100});

    const Bytes block = Pattern(kChunk, 7);
    Bytes stored;
    AppendStored(stored, block);
    AppendEnd(stored);
    v.push_back({"stored chunk", stored, block, kChunk});

    // One byte, then a reference 1 back covering the rest of the chunk.
    ChunkWriter fill;
    fill.Literal('z');
    fill.Reference(1, kChunk - 1);
    Bytes full;
    AppendCompressed(full, fill.Body());
    AppendEnd(full);
    v.push_back({"reference fills the chunk to 4096", full, Bytes(kChunk, 'z'), kChunk});

    // A short chunk followed by another: the first one's 4096 bytes end in
    // zeros and the second starts at offset 4096.
    ChunkWriter hello, xyz;
    hello.Literals(Str("hello"));
    xyz.Literals(Str("xyz"));
    Bytes two;
    AppendCompressed(two, hello.Body());
    AppendCompressed(two, xyz.Body());
    AppendEnd(two);
    Bytes twoPlain = Concat(Str("hello"), Bytes(kChunk - 5, 0));
    twoPlain = Concat(twoPlain, Str("xyz"));
    v.push_back({"short chunk padded to 4096", two, twoPlain, 3 * kChunk});
    v.push_back({"short chunk padded, exact buffer", two, twoPlain, kChunk + 3});

    // Stored, compressed, stored: every chunk on its own 4096 boundary.
    const Bytes a = Pattern(kChunk, 11), c = Pattern(100, 12);
    ChunkWriter b;
    b.Literals(Str("0123456789"));
    b.Reference(10, 18);
    Bytes mixed;
    AppendStored(mixed, a);
    AppendCompressed(mixed, b.Body());
    AppendStored(mixed, c);
    AppendEnd(mixed);
    Bytes mixedPlain = Concat(a, Str("0123456789012345678901234567"));
    mixedPlain = Concat(mixedPlain, Bytes(kChunk - 28, 0));
    mixedPlain = Concat(mixedPlain, c);
    v.push_back({"stored, compressed and stored chunks", mixed, mixedPlain, 3 * kChunk});

    Bytes empty;
    v.push_back({"empty buffer", empty, {}, 16});
    v.push_back({"only the end marker", Bytes{0, 0}, {}, 16});
    return v;
}

TEST(Lznt1Known, StreamsDecodeToTheirData) {
    for (const auto& k : KnownStreams()) {
        SCOPED_TRACE(k.name);
        ExpectDecodes(k.compressed, k.plain, k.outSize);
    }
}

// At each position where the displacement field widens, a reference with the
// largest displacement that position allows (back to the chunk's first
// byte) and the longest length the remaining bits allow. A wrong split of
// the word's bits changes both numbers and the output. Past 3000 bytes the
// lead-in goes on with references (3000 literals already take 3375 of the
// 4096 bytes a chunk body can have), copying random bytes from 2999 back.
TEST(Lznt1Known, DisplacementWidthAtEachBoundary) {
    const std::size_t positions[] = {1,   3,   15,  16,  17,   31,   32,   33,   64,   65,   128,  129,
                                     256, 257, 512, 513, 1024, 1025, 2047, 2048, 2049, 3000, 4000, 4093};
    for (std::size_t pos : positions) {
        SCOPED_TRACE("position " + std::to_string(pos));
        ChunkWriter w;
        Bytes plain = Pattern(std::min<std::size_t>(pos, 3000), static_cast<std::uint32_t>(pos));
        w.Literals(plain);
        auto copy = [&](std::size_t displacement, std::size_t length) {
            w.Reference(displacement, length);
            for (std::size_t i = 0; i < length; ++i) plain.push_back(plain[plain.size() - displacement]);
        };
        while (plain.size() < pos) {
            const std::size_t rest = pos - plain.size();
            std::size_t length = std::min(MaxLengthAt(plain.size()), rest);
            if (rest - length == 1 || rest - length == 2) length -= 3;  // leave room for one more reference
            copy(2999, length);
        }
        ASSERT_EQ(w.Position(), pos);
        copy(std::min(pos, MaxDisplacementAt(pos)), std::min(MaxLengthAt(pos), kChunk - pos));
        Bytes stream;
        AppendCompressed(stream, w.Body());
        AppendEnd(stream);
        ExpectDecodes(stream, plain, kChunk);
    }
}

// The same word read at two positions across a width boundary means
// different things; checked against values worked out by hand.
TEST(Lznt1Known, SameWordAtDifferentPositions) {
    const struct {
        std::size_t pos;
        std::uint16_t word;
        std::size_t displacement;
        std::size_t length;
    } cases[] = {
        {16, 0xF000, 16, 3},    // 4 bits: displacement 15+1, length 0+3
        {17, 0x8000, 17, 3},    // 5 bits: 0x8000 >> 11 = 16, +1
        {17, 0x0802, 2, 5},     // 5 bits: 0x0802 >> 11 = 1, low 11 bits 2
        {32, 0xF800, 32, 3},    // 5 bits: 31+1
        {33, 0x0402, 2, 5},     // 6 bits: 0x0402 >> 10 = 1
        {2048, 0xFFE0, 2048, 3},  // 11 bits: 0xFFE0 >> 5 = 2047
        {2049, 0x0013, 2, 6},     // 12 bits: 0x0013 >> 4 = 1, length 3+3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.pos));
        const Bytes head = Pattern(c.pos, 99);
        ChunkWriter w;
        w.Literals(head);
        w.Word(c.word);
        Bytes stream;
        AppendCompressed(stream, w.Body());
        AppendEnd(stream);
        Bytes plain = head;
        for (std::size_t i = 0; i < c.length; ++i) plain.push_back(plain[plain.size() - c.displacement]);
        ExpectDecodes(stream, plain, kChunk);
    }
}

// ---------------------------------------------------------------------------
// Malformed streams and buffers that are too small
// ---------------------------------------------------------------------------
struct BadStream {
    const char* name;
    Bytes compressed;
    std::size_t outSize;
};

std::vector<BadStream> BadStreams() {
    std::vector<BadStream> v;
    {
        ChunkWriter w;
        w.Word(0x0000);
        Bytes s;
        AppendCompressed(s, w.Body());
        v.push_back({"reference before any byte", s, kChunk});
    }
    {
        ChunkWriter w;
        w.Literals(Str("abc"));
        w.Word(0x3000);  // displacement 4 at position 3
        Bytes s;
        AppendCompressed(s, w.Body());
        v.push_back({"reference before the chunk start", s, kChunk});
    }
    {
        // The second chunk's reference would reach into the first chunk's
        // output, which lies right before it in the buffer.
        ChunkWriter w;
        w.Literal('q');
        w.Word(0x1000);  // displacement 2 at position 1
        Bytes s;
        AppendStored(s, Pattern(kChunk, 3));
        AppendCompressed(s, w.Body());
        v.push_back({"reference into the previous chunk", s, 2 * kChunk});
    }
    {
        Bytes s = {0x63, 0xB0, 0x00, 'a', 'b', 'c'};  // says 100 body bytes, has 4
        v.push_back({"chunk runs past the buffer", s, kChunk});
    }
    {
        Bytes s = {0x02, 0x30, 'a', 'b', 'c', 0x01};  // stored chunk, then half a header
        v.push_back({"half a chunk header", s, kChunk});
    }
    {
        ChunkWriter w;
        w.Literals(Str("abcd"));
        Bytes body = w.Body();
        body[0] |= 0x10;       // fifth token is a reference...
        body.push_back(0x01);  // ...with only one of its two bytes
        Bytes s;
        AppendCompressed(s, body);
        AppendEnd(s);
        v.push_back({"reference cut short by the chunk end", s, kChunk});
    }
    {
        ChunkWriter w;
        w.Literal('z');
        w.Reference(1, kChunk);  // 1 + 4096 bytes
        Bytes s;
        AppendCompressed(s, w.Body());
        AppendEnd(s);
        v.push_back({"compressed chunk longer than 4096", s, 4 * kChunk});
    }
    {
        ChunkWriter w;
        w.Literal('z');
        w.Reference(1, kChunk - 1);
        w.Literal('!');  // a literal after the chunk is full
        Bytes s;
        AppendCompressed(s, w.Body());
        AppendEnd(s);
        v.push_back({"literal past 4096", s, 4 * kChunk});
    }
    v.push_back({"published example, buffer one byte short", kTuneCompressed, 141});
    {
        Bytes s;
        AppendStored(s, Pattern(kChunk, 5));
        AppendEnd(s);
        v.push_back({"stored chunk, buffer one byte short", s, kChunk - 1});
    }
    {
        Bytes s;
        AppendStored(s, Pattern(kChunk, 5));
        AppendStored(s, Pattern(1, 6));
        AppendEnd(s);
        v.push_back({"second chunk starts at the buffer end", s, kChunk});
    }
    {
        ChunkWriter hello, xyz;
        hello.Literals(Str("hello"));
        xyz.Literals(Str("xyz"));
        Bytes s;
        AppendCompressed(s, hello.Body());
        AppendCompressed(s, xyz.Body());
        AppendEnd(s);
        v.push_back({"padding leaves no room for the next chunk", s, kChunk + 2});
    }
    {
        Bytes s = Compress(Pattern(3 * kChunk, 8));
        s.resize(s.size() - 100);
        v.push_back({"stream cut in its last chunk", s, 3 * kChunk});
    }
    return v;
}

TEST(Lznt1Malformed, RejectedWithoutTouchingTheSize) {
    for (const auto& b : BadStreams()) {
        SCOPED_TRACE(b.name);
        const Decoded d = Decompress(b.compressed, b.outSize);
        EXPECT_EQ(d.status, STATUS_BAD_COMPRESSION_BUFFER);
        EXPECT_EQ(d.size, kSizeSentinel);
    }
}

// Mutated copies of valid streams either decode into the buffer or are
// rejected; never anything else, and never an access outside the buffers
// (the sanitizer build turns one into a failure).
TEST(Lznt1Malformed, MutatedStreamsStayInsideTheBuffers) {
    Bytes text;
    for (int i = 0; text.size() < 3 * kChunk + 500; ++i)
        text = Concat(text, Str("line " + std::to_string(i % 37) + " of the journal, cluster " + std::to_string(i) + "\n"));
    const Bytes seeds[] = {kTuneCompressed, Compress(text), Compress(Bytes(2 * kChunk, 0))};
    std::mt19937 rng(4242);
    int decoded = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes s = seeds[round % 3];
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % s.size();
            switch (rng() % 3) {
            case 0: s[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: s[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: s.resize(std::max<std::size_t>(at, 1)); break;
            }
        }
        const std::size_t outSize = rng() % 2 ? 4 * kChunk : rng() % (4 * kChunk);
        const Decoded d = Decompress(s, outSize);
        if (d.status == STATUS_SUCCESS) {
            ++decoded;
            ASSERT_LE(d.size, outSize) << "round " << round;
            ASSERT_TRUE(std::all_of(d.out.begin() + d.size, d.out.end(), [](std::uint8_t x) { return x == kUntouched; }))
                << "round " << round;
        } else {
            ++rejected;
            ASSERT_EQ(d.status, STATUS_BAD_COMPRESSION_BUFFER) << "round " << round;
            ASSERT_EQ(d.size, kSizeSentinel) << "round " << round;
        }
    }
    // Both outcomes must actually have been exercised.
    EXPECT_GT(decoded, 100);
    EXPECT_GT(rejected, 100);
}

// ---------------------------------------------------------------------------
// Round trips through the encoder above
// ---------------------------------------------------------------------------
struct RoundTrip {
    const char* name;
    Bytes data;
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> v;
    v.push_back({"one byte", Str("x")});
    v.push_back({"random, 3 chunks and a bit", Pattern(3 * kChunk + 777, 21)});
    v.push_back({"zeros, 64 KiB", Bytes(16 * kChunk, 0)});
    v.push_back({"zeros, 4095", Bytes(kChunk - 1, 0)});
    v.push_back({"zeros, 4097", Bytes(kChunk + 1, 0)});
    Bytes text;
    for (int i = 0; text.size() < 100000; ++i)
        text = Concat(text, Str("entry " + std::to_string(i) + ": volume dirty, cluster " + std::to_string(i * 7 % 1000) +
                                " reused\n"));
    v.push_back({"log text, 100000 bytes", text});
    // Random blocks of 1 to 300 bytes, some repeated from up to 4 KiB back,
    // so references of every width and length occur.
    std::mt19937 rng(77);
    Bytes mix;
    while (mix.size() < 10 * kChunk) {
        const std::size_t n = 1 + rng() % 300;
        if (mix.size() > 4096 && rng() % 2) {
            const std::size_t from = mix.size() - 1 - rng() % 4096;
            for (std::size_t i = 0; i < n; ++i) mix.push_back(mix[from + i]);
        } else {
            const Bytes r = Pattern(n, static_cast<std::uint32_t>(rng()));
            mix = Concat(mix, r);
        }
    }
    v.push_back({"random with repeats", mix});
    Bytes runs;
    for (int i = 0; runs.size() < 5 * kChunk; ++i) runs.insert(runs.end(), 1 + i % 500, static_cast<std::uint8_t>(i));
    v.push_back({"runs of growing length", runs});
    return v;
}

TEST(Lznt1RoundTrip, EncodedDataComesBack) {
    for (const auto& r : RoundTrips()) {
        SCOPED_TRACE(r.name);
        const Bytes stream = Compress(r.data);
        ExpectDecodes(stream, r.data, r.data.size());
        ExpectDecodes(stream, r.data, r.data.size() + 3 * kChunk);
        if (!r.data.empty()) {
            const Decoded small = Decompress(stream, r.data.size() - 1);
            EXPECT_EQ(small.status, STATUS_BAD_COMPRESSION_BUFFER);
        }
    }
}

TEST(Lznt1RoundTrip, EncoderUsesBothChunkKinds) {
    // Guards the round trips above: they must cover compressed and stored chunks.
    const Bytes random = Compress(Pattern(kChunk, 1));
    EXPECT_EQ(random[1] & 0x80, 0) << "random data should be stored";
    const Bytes zeros = Compress(Bytes(kChunk, 0));
    EXPECT_EQ(zeros[1] & 0x80, 0x80);
    EXPECT_LT(zeros.size(), 20u);
}

// ---------------------------------------------------------------------------
// A compression unit written by ntfs-3g (tools/make-lznt1-sample.sh): the
// clusters it stored for the first 64 KiB of a file in a compressed folder:
// fifteen compressed chunks of text around one stored chunk of random bytes,
// the last chunk short (the file ends 1234 bytes into it).
// ---------------------------------------------------------------------------
constexpr std::size_t kSampleStoredBytes = 4 * 4096;
constexpr std::size_t kSampleFileSize = 15 * 4096 + 1234;
constexpr const char* kSampleSha256 = "400dcbfe4d8b40adbac38dadc8d8e22f1a2da3e92f0ada8e1168e125fc0fd77e";

TEST(Lznt1NtfsSample, UnitDecodesToTheFileData) {
    const Bytes unit = testing_support::ReadFileBytes(testing_support::FixturePath("lznt1-unit.bin"));
    ASSERT_EQ(unit.size(), kSampleStoredBytes) << "fixture missing or changed";
    const Decoded d = Decompress(unit, 16 * kChunk);
    ASSERT_EQ(d.status, STATUS_SUCCESS);
    ASSERT_EQ(d.size, kSampleFileSize);
    EXPECT_EQ(Sha256Hex(d.out.data(), d.size), kSampleSha256);

    // Walk the chunk headers: the stored chunk's bytes must come out at its
    // own 4096-byte slot, whatever the compressed chunks before it hold.
    std::size_t at = 0, index = 0, stored = 0;
    while (at + 2 <= unit.size()) {
        const unsigned header = unit[at] | (unit[at + 1] << 8);
        if (header == 0) break;
        const std::size_t body = (header & 0xFFF) + 1;
        if ((header & 0x8000) == 0) {
            ++stored;
            ASSERT_EQ(body, kChunk);
            EXPECT_TRUE(std::equal(unit.begin() + at + 2, unit.begin() + at + 2 + body, d.out.begin() + index * kChunk))
                << "stored chunk " << index;
        }
        at += 2 + body;
        ++index;
    }
    EXPECT_EQ(index, 16u);
    EXPECT_EQ(stored, 1u);
}

}  // namespace
