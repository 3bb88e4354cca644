// A whole scan, deep scan and recovery of every item, per input volume (built
// once per engine, each with seeds of its own).
#include "volume_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ScanAndRecover(data, size);
    return 0;
}
