// LZNT1 decompression of one compression unit (16 clusters of 4096 bytes at
// most) into a buffer of every size up to that.
#include <cstdint>
#include <vector>

#include "platform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the output size.
    const ULONG outSize = ((static_cast<ULONG>(data[0]) << 8) | data[1]) % (65536 + 1);
    std::vector<UCHAR> in(data + 2, data + size);
    std::vector<UCHAR> out(outSize ? outSize : 1);
    ULONG final = 0;
    RtlDecompressBuffer(COMPRESSION_FORMAT_LZNT1, out.data(), outSize, in.data(), static_cast<ULONG>(in.size()),
                        &final);
    if (final > outSize) __builtin_trap();
    return 0;
}
