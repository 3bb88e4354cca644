// The NTFS engine.
#pragma once

class CNTFSDrive {
public:
    CNTFSDrive() = default;
};
