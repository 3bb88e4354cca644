// The FAT engine.
#pragma once

class CFATDrive {
public:
    CFATDrive() = default;
};
