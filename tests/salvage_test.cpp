// Reading stretches of a simulated failing medium: every readable unit is
// kept exactly, the bad ones are reported, and a long bad run costs a
// number of reads that grows with its logarithm, not its length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/readfailures.h"
#include "core/salvage.h"

namespace {

constexpr std::uint64_t kUnit = 4;

struct Medium {
    std::uint64_t units;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> badRuns;  // [first, end)
    std::uint64_t reads = 0;
    std::uint64_t readsPastEnd = 0;

    bool Bad(std::uint64_t u) const {
        for (const auto& [a, b] : badRuns)
            if (u >= a && u < b) return true;
        return false;
    }
    static std::uint8_t Byte(std::uint64_t u, std::uint64_t k) { return static_cast<std::uint8_t>(u * 7 + k + 1); }
    DWORD Read(std::uint64_t first, std::uint64_t count, std::uint8_t* into) {
        ++reads;
        if (first + count > units) {
            readsPastEnd += first >= units;
            return ERROR_HANDLE_EOF;
        }
        for (std::uint64_t u = first; u < first + count; ++u)
            if (Bad(u)) return ERROR_CRC;
        for (std::uint64_t u = first; u < first + count; ++u)
            for (std::uint64_t k = 0; k < kUnit; ++k) into[(u - first) * kUnit + k] = Byte(u, k);
        return ERROR_SUCCESS;
    }
};

}  // namespace

TEST(SalvageReader, KeepsEveryGoodUnitAndBoundsTheReadsOverBadRuns) {
    struct Case {
        const char* label;
        std::uint64_t units, stretch, group;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> badRuns;
        std::uint64_t maxReads;
    };
    const Case cases[] = {
        {"one bad unit mid-group", 64, 64, 8, {{21, 22}}, 14},
        {"bad run over group bounds", 64, 64, 8, {{13, 40}}, 25},
        {"run at the very start", 64, 32, 8, {{0, 9}}, 20},
        {"run ending at the very end", 64, 32, 8, {{50, 64}}, 20},
        {"two runs", 256, 64, 8, {{10, 12}, {100, 180}}, 60},
        // 98,000 bad units in 48 stretches of 2048 (1,530 of 64): a read for
        // each good stretch and a few dozen for the run, not one per unit,
        // nor one per stretch of the run.
        {"long run over many stretches", 200000, 2048, 8, {{5003, 103003}}, 50 + 70},
        {"long run over short stretches", 200000, 64, 8, {{5003, 103003}}, 1596 + 70},
        {"run that starts a stretch", 20000, 2048, 8, {{4096, 15000}}, 60},
        // Bad units exactly where the probes land, good ones between them.
        {"bad units at the probes' distances", 256, 256, 8, {{40, 42}, {43, 44}, {47, 48}, {55, 56}, {71, 72}}, 40},
        {"the same over short stretches", 256, 16, 8, {{40, 42}, {43, 44}, {47, 48}, {55, 56}, {71, 72}}, 60},
        // Probes past the medium's end say nothing of the good units before it.
        {"run whose probes overshoot the medium", 20000, 2048, 8, {{5003, 9000}}, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Medium medium{c.units, c.badRuns};
        core::SalvageReader reader(
            [&](std::uint64_t f, std::uint64_t n, std::uint8_t* into) { return medium.Read(f, n, into); }, kUnit,
            c.group);
        core::UnitRanges bad;
        std::vector<std::uint8_t> buffer(c.stretch * kUnit);
        bool allRead = true;
        for (std::uint64_t first = 0; first < c.units; first += c.stretch) {
            const std::uint64_t n = std::min(c.stretch, c.units - first);
            std::fill(buffer.begin(), buffer.end(), 0xEE);
            allRead = reader.Read(first, n, buffer.data(), bad) && allRead;
            for (std::uint64_t u = first; u < first + n; ++u) {
                for (std::uint64_t k = 0; k < kUnit; ++k) {
                    const std::uint8_t want = medium.Bad(u) ? 0 : Medium::Byte(u, k);
                    ASSERT_EQ(buffer[(u - first) * kUnit + k], want) << "unit " << u;
                }
            }
        }
        core::UnitRanges want;
        for (const auto& [a, b] : c.badRuns) want.emplace_back(a, b - a);
        EXPECT_EQ(bad, want);
        EXPECT_FALSE(allRead);
        EXPECT_LE(medium.reads, c.maxReads);
        EXPECT_EQ(reader.LastCode(), static_cast<DWORD>(ERROR_CRC));
    }
}

TEST(SalvageReader, AMediumThatEndsIsNotReadPastItsEndAgain) {
    Medium medium{1000, {}};
    core::SalvageReader reader(
        [&](std::uint64_t f, std::uint64_t n, std::uint8_t* into) { return medium.Read(f, n, into); }, kUnit, 8);
    core::UnitRanges bad;
    std::vector<std::uint8_t> buffer(128 * kUnit);
    for (std::uint64_t first = 0; first < 100000; first += 128) reader.Read(first, 128, buffer.data(), bad);
    EXPECT_EQ(bad, (core::UnitRanges{{1000, 100096 - 1000}}));
    EXPECT_EQ(reader.MediumEnd(), 1000u);
    EXPECT_LE(medium.readsPastEnd, 2u);
    EXPECT_LE(medium.reads, 40u);
}
