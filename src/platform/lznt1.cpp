// RtlDecompressBuffer for the LZNT1 format, the LZ77 variant NTFS uses for
// compressed files.
//
// An LZNT1 buffer is a series of chunks, each standing for one 4096-byte piece
// of the uncompressed data. A chunk starts with a 16-bit little-endian header:
// bit 15 set means the chunk body is compressed, bits 0-11 hold the body's size
// in bytes minus one, and bits 12-14 carry a signature (3) that is not checked.
// A header of 0, or the end of the buffer, ends the data.
//
// An uncompressed body is copied as it is. A compressed body is a sequence of
// groups: a flag byte, then up to eight tokens, one per flag bit from the
// lowest: a clear bit is a literal byte, a set bit a 16-bit little-endian
// back-reference into the output of the same chunk. How the reference's bits
// divide between displacement (high bits, stored minus one) and length (low
// bits, stored minus three) depends on how much of the chunk is already out:
// 4 displacement bits up to 16 bytes, one bit more each time that doubles, up
// to 12 bits past 2048 bytes. So a reference can reach back exactly to the
// start of the chunk and never before it.
//
// Because each chunk stands for 4096 bytes, a chunk that decompresses to
// fewer bytes and is followed by another chunk leaves zeros up to the next
// 4096-byte boundary, where the next chunk's output starts. The last chunk is
// not padded: the reported size ends with its last byte.
#include <algorithm>
#include <cstring>

#include "platform/win32.h"

namespace {

constexpr std::size_t kChunkSize = 4096;

// Number of displacement bits in a back-reference made when `produced` bytes
// of the chunk are already out (at least 1): the smallest width, from 4 up,
// whose largest displacement reaches the start of the chunk.
unsigned DisplacementBits(std::size_t produced) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < produced) ++bits;
    return bits;
}

// Decodes one compressed chunk body into `dst`, which has room for `room`
// bytes (at most one chunk). Returns false on malformed data or when the
// output does not fit; `produced` receives the number of bytes written.
bool DecodeCompressedChunk(const UCHAR* src, std::size_t size, UCHAR* dst, std::size_t room,
                           std::size_t& produced) {
    std::size_t in = 0, out = 0;
    while (in < size) {
        unsigned flags = src[in++];
        // The last group of a chunk may be cut short: the body's end ends it.
        for (int token = 0; token < 8 && in < size; ++token, flags >>= 1) {
            if ((flags & 1) == 0) {
                if (out >= room) return false;
                dst[out++] = src[in++];
                continue;
            }
            if (size - in < 2) return false;
            const unsigned word = static_cast<unsigned>(src[in]) | (static_cast<unsigned>(src[in + 1]) << 8);
            in += 2;
            if (out == 0) return false;  // nothing to refer back to yet
            const unsigned lengthBits = 16 - DisplacementBits(out);
            const std::size_t length = (word & ((1u << lengthBits) - 1)) + 3;
            const std::size_t displacement = (word >> lengthBits) + 1;
            if (displacement > out) return false;
            if (length > room - out) return false;
            // Byte by byte: a reference may overlap the bytes it produces.
            for (std::size_t i = 0; i < length; ++i, ++out) dst[out] = dst[out - displacement];
        }
    }
    produced = out;
    return true;
}

}  // namespace

NTSTATUS RtlDecompressBuffer(USHORT CompressionFormat, PUCHAR UncompressedBuffer, ULONG UncompressedBufferSize,
                             PUCHAR CompressedBuffer, ULONG CompressedBufferSize, PULONG FinalUncompressedSize) {
    // The high byte selects a compression engine, which does not matter when
    // decompressing.
    const USHORT format = CompressionFormat & 0x00FF;
    if (format == COMPRESSION_FORMAT_NONE || format == COMPRESSION_FORMAT_DEFAULT) return STATUS_INVALID_PARAMETER;
    if (format != COMPRESSION_FORMAT_LZNT1) return STATUS_UNSUPPORTED_COMPRESSION;
    if (FinalUncompressedSize == nullptr || (UncompressedBuffer == nullptr && UncompressedBufferSize != 0) ||
        (CompressedBuffer == nullptr && CompressedBufferSize != 0))
        return STATUS_INVALID_PARAMETER;

    const std::size_t inSize = CompressedBufferSize;
    const std::size_t outSize = UncompressedBufferSize;
    std::size_t in = 0;
    std::size_t produced = 0;    // end of the output written so far
    std::size_t chunkStart = 0;  // where the next chunk's output begins
    while (in < inSize) {
        if (inSize - in < 2) return STATUS_BAD_COMPRESSION_BUFFER;  // half a chunk header
        const unsigned header =
            static_cast<unsigned>(CompressedBuffer[in]) | (static_cast<unsigned>(CompressedBuffer[in + 1]) << 8);
        in += 2;
        if (header == 0) break;
        const std::size_t bodySize = (header & 0x0FFF) + 1;
        if (bodySize > inSize - in) return STATUS_BAD_COMPRESSION_BUFFER;
        if (chunkStart > outSize) return STATUS_BAD_COMPRESSION_BUFFER;
        // Zeros for the part of the previous chunk's 4096 bytes it did not produce.
        std::fill(UncompressedBuffer + produced, UncompressedBuffer + chunkStart, UCHAR{0});
        const std::size_t room = std::min(kChunkSize, outSize - chunkStart);
        const UCHAR* body = CompressedBuffer + in;
        std::size_t chunkBytes = 0;
        if (header & 0x8000) {
            if (!DecodeCompressedChunk(body, bodySize, UncompressedBuffer + chunkStart, room, chunkBytes))
                return STATUS_BAD_COMPRESSION_BUFFER;
        } else {
            if (bodySize > room) return STATUS_BAD_COMPRESSION_BUFFER;
            std::memcpy(UncompressedBuffer + chunkStart, body, bodySize);
            chunkBytes = bodySize;
        }
        in += bodySize;
        produced = chunkStart + chunkBytes;
        chunkStart += kChunkSize;
    }
    *FinalUncompressedSize = static_cast<ULONG>(produced);
    return STATUS_SUCCESS;
}
