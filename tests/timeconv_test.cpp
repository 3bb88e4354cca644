// FILETIME / SYSTEMTIME / local time / OLE date conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace {

FILETIME Ft(std::uint64_t ticks) {
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

SYSTEMTIME St(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

std::string Show(const SYSTEMTIME& st) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow=%u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return text;
}

// Compares every field, the day of the week included.
void ExpectSameTime(const SYSTEMTIME& expected, const SYSTEMTIME& actual) {
    EXPECT_EQ(Show(expected), Show(actual));
}

SYSTEMTIME WithDow(SYSTEMTIME st, int dayOfWeek) {
    st.wDayOfWeek = static_cast<WORD>(dayOfWeek);
    return st;
}

// ---------------------------------------------------------------------------
// FILETIME <-> SYSTEMTIME
// ---------------------------------------------------------------------------

struct KnownInstant {
    std::uint64_t ticks;
    SYSTEMTIME fields;  // wDayOfWeek: 0 = Sunday
    bool backConvertible;  // year 30828 lies past what SystemTimeToFileTime accepts
};

const KnownInstant kKnownInstants[] = {
    {0, WithDow(St(1601, 1, 1), 1), true},
    {315359990000000ull, WithDow(St(1601, 12, 31, 23, 59, 59), 1), true},
    {94405824000000000ull, WithDow(St(1900, 3, 1), 4), true},  // 1900 is no leap year
    {116444735999990000ull, WithDow(St(1969, 12, 31, 23, 59, 59, 999), 3), true},
    {116444736000000000ull, WithDow(St(1970, 1, 1), 4), true},
    {125963012967890000ull, WithDow(St(2000, 2, 29, 12, 34, 56, 789), 2), true},
    {137919572480000000ull, WithDow(St(2038, 1, 19, 3, 14, 8), 2), true},  // one past the 32-bit time_t end
    {2650467743999990000ull, WithDow(St(9999, 12, 31, 23, 59, 59, 999), 5), true},
    {0x7FFFFFFFFFFFFFFFull, WithDow(St(30828, 9, 14, 2, 48, 5, 477), 4), false},
};

TEST(FileTimeConversion, KnownInstantsBothWays) {
    for (const auto& known : kKnownInstants) {
        SCOPED_TRACE(Show(known.fields));
        const FILETIME ft = Ft(known.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        ExpectSameTime(known.fields, st);

        if (!known.backConvertible) continue;
        FILETIME back{};
        SYSTEMTIME withBadDow = known.fields;
        withBadDow.wDayOfWeek = 6;  // ignored on the way in
        ASSERT_TRUE(SystemTimeToFileTime(&withBadDow, &back));
        EXPECT_EQ(known.ticks, Ticks(back));
    }
}

TEST(FileTimeConversion, RoundTripKeepsMilliseconds) {
    // Values spread over the whole range SystemTimeToFileTime accepts, sub-millisecond
    // ticks included (they are dropped on the way through SYSTEMTIME).
    const std::uint64_t end = 2650467743999990000ull * 3;  // beyond year 9999, well below 30827
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t ticks = state % end;
        const FILETIME ft = Ft(ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << ticks;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back)) << ticks;
        ASSERT_EQ(ticks - ticks % 10000, Ticks(back)) << ticks;
    }
}

TEST(FileTimeConversion, ConsecutiveDaysAdvanceDateAndWeekday) {
    // Walks day by day across 1899..1905 and 2036..2040: catches off-by-one month
    // or leap-year slips that single samples miss.
    for (std::uint64_t startTicks : {94405824000000000ull - 400ull * 864000000000ull, 137919572480000000ull - 800ull * 864000000000ull}) {
        FILETIME ft = Ft(startTicks);
        SYSTEMTIME previous{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &previous));
        for (int day = 1; day < 2200; ++day) {
            ft = Ft(startTicks + static_cast<std::uint64_t>(day) * 864000000000ull);
            SYSTEMTIME st{};
            ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
            EXPECT_EQ((previous.wDayOfWeek + 1) % 7, st.wDayOfWeek);
            const bool sameMonth = st.wYear == previous.wYear && st.wMonth == previous.wMonth;
            if (sameMonth) {
                EXPECT_EQ(previous.wDay + 1, st.wDay) << Show(st);
            } else {
                EXPECT_EQ(1, st.wDay) << Show(st);
                EXPECT_EQ(previous.wMonth == 12 ? 1 : previous.wMonth + 1, st.wMonth) << Show(st);
            }
            previous = st;
        }
    }
}

TEST(FileTimeConversion, RejectsFileTimesWithTheTopBitSet) {
    for (std::uint64_t ticks : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        const FILETIME ft = Ft(ticks);
        SYSTEMTIME st{};
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
}

TEST(FileTimeConversion, SystemTimeFieldsAreChecked) {
    struct Case {
        const char* what;
        SYSTEMTIME st;
        bool valid;
    };
    const Case cases[] = {
        {"earliest", St(1601, 1, 1), true},
        {"latest", St(30827, 12, 31, 23, 59, 59, 999), true},
        {"leap day 2000", St(2000, 2, 29), true},
        {"leap day 2024", St(2024, 2, 29), true},
        {"year 1600", St(1600, 12, 31), false},
        {"year 30828", St(30828, 1, 1), false},
        {"month 0", St(2024, 0, 1), false},
        {"month 13", St(2024, 13, 1), false},
        {"day 0", St(2024, 1, 0), false},
        {"1900-02-29", St(1900, 2, 29), false},
        {"2023-02-29", St(2023, 2, 29), false},
        {"2024-02-30", St(2024, 2, 30), false},
        {"april 31", St(2024, 4, 31), false},
        {"hour 24", St(2024, 1, 1, 24), false},
        {"minute 60", St(2024, 1, 1, 0, 60), false},
        {"second 60", St(2024, 1, 1, 0, 0, 60), false},
        {"ms 1000", St(2024, 1, 1, 0, 0, 0, 1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILETIME ft{0xAAAAAAAAu, 0x0AAAAAAAu};
        SetLastError(0);
        EXPECT_EQ(c.valid, SystemTimeToFileTime(&c.st, &ft) != FALSE);
        if (!c.valid) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        }
    }
}

// ---------------------------------------------------------------------------
// Local time
// ---------------------------------------------------------------------------

class LocalTimeConversion : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone) { setenv("TZ", zone, 1); }

private:
    std::optional<std::string> saved_;
};

struct ZoneCase {
    const char* zone;
    SYSTEMTIME utc;
    SYSTEMTIME local;  // with its day of the week
};

const char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const char kUsEastern[] = "EST5EDT,M3.2.0,M11.1.0";

const ZoneCase kZoneCases[] = {
    {"UTC0", St(2024, 7, 1, 12, 0, 0, 5), WithDow(St(2024, 7, 1, 12, 0, 0, 5), 1)},
    {"JST-9", St(2024, 12, 31, 20, 30, 15, 250), WithDow(St(2025, 1, 1, 5, 30, 15, 250), 3)},
    {"JST-9", St(2100, 6, 1, 0, 0, 0), WithDow(St(2100, 6, 1, 9, 0, 0), 2)},
    {"JST-9", St(1900, 1, 1, 0, 0, 0), WithDow(St(1900, 1, 1, 9, 0, 0), 1)},
    {kCet, St(2024, 1, 15, 12, 0, 0), WithDow(St(2024, 1, 15, 13, 0, 0), 1)},   // winter: +1
    {kCet, St(2024, 7, 1, 12, 0, 0), WithDow(St(2024, 7, 1, 14, 0, 0), 1)},     // summer: +2
    {kCet, St(2024, 3, 31, 0, 59, 59), WithDow(St(2024, 3, 31, 1, 59, 59), 0)}, // last second of winter time
    {kCet, St(2024, 3, 31, 1, 0, 0), WithDow(St(2024, 3, 31, 3, 0, 0), 0)},     // first of summer time
    {kCet, St(2060, 8, 1, 22, 30, 0), WithDow(St(2060, 8, 2, 0, 30, 0), 1)},
    // Before 1970 only standard time is checked: whether a POSIX rule string applies
    // daylight time to such years depends on the C library.
    {kCet, St(1950, 1, 15, 12, 0, 0), WithDow(St(1950, 1, 15, 13, 0, 0), 0)},
    {kUsEastern, St(2024, 1, 1, 3, 0, 0), WithDow(St(2023, 12, 31, 22, 0, 0), 0)},
    {kUsEastern, St(2045, 7, 4, 16, 0, 0), WithDow(St(2045, 7, 4, 12, 0, 0), 2)},
};

TEST_F(LocalTimeConversion, UtcToLocalFollowsTheZoneAndItsDaylightRules) {
    for (const auto& c : kZoneCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + Show(c.utc));
        UseZone(c.zone);
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        ExpectSameTime(c.local, local);
    }
}

TEST_F(LocalTimeConversion, LocalToUtcIsTheInverse) {
    for (const auto& c : kZoneCases) {
        SCOPED_TRACE(std::string(c.zone) + " " + Show(c.local));
        UseZone(c.zone);
        FILETIME localFt{};
        FILETIME expected{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.local, &localFt));
        ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &expected));
        // Sub-millisecond ticks pass through untouched.
        localFt = Ft(Ticks(localFt) + 1234);
        FILETIME utc{};
        ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &utc));
        EXPECT_EQ(Ticks(expected) + 1234, Ticks(utc));
    }
}

TEST_F(LocalTimeConversion, LocalToUtcAtTheStartOf1970) {
    // 1969-12-31 23:59:59 UTC is time_t -1, the value mktime also uses for failure.
    UseZone("JST-9");
    const SYSTEMTIME local = St(1970, 1, 1, 8, 59, 59);
    FILETIME localFt{};
    ASSERT_TRUE(SystemTimeToFileTime(&local, &localFt));
    FILETIME utc{};
    ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &utc));
    EXPECT_EQ(116444735990000000ull, Ticks(utc));
}

TEST_F(LocalTimeConversion, RejectsBadInput) {
    UseZone("UTC0");
    const SYSTEMTIME badUtc = St(2024, 2, 30);
    SYSTEMTIME local{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &badUtc, &local));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // Only the current zone is supported.
    const SYSTEMTIME utc = St(2024, 2, 1);
    int zoneStandIn = 0;
    EXPECT_FALSE(
        SystemTimeToTzSpecificLocalTime(reinterpret_cast<const TIME_ZONE_INFORMATION*>(&zoneStandIn), &utc, &local));

    const FILETIME topBit = Ft(0x8000000000000000ull);
    FILETIME out{};
    SetLastError(0);
    EXPECT_FALSE(LocalFileTimeToFileTime(&topBit, &out));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // East of Greenwich, the first local instant of 1601 lies before the FILETIME epoch.
    UseZone("JST-9");
    const FILETIME epoch = Ft(0);
    EXPECT_FALSE(LocalFileTimeToFileTime(&epoch, &out));
}

// ---------------------------------------------------------------------------
// DOS date/time and OLE dates
// ---------------------------------------------------------------------------

USHORT DosDate(int year, int month, int day) { return static_cast<USHORT>(((year - 1980) << 9) | (month << 5) | day); }
USHORT DosTime(int hour, int minute, int second) {
    return static_cast<USHORT>((hour << 11) | (minute << 5) | (second / 2));
}
// The two-second field taken raw, to reach the values 30 and 31 (60 and 62 seconds).
USHORT DosTimeRaw(int hour, int minute, int twoSeconds) {
    return static_cast<USHORT>((hour << 11) | (minute << 5) | twoSeconds);
}

TEST(DosDateTime, ConvertsToOleDates) {
    struct Case {
        const char* what;
        USHORT date;
        USHORT time;
        double expected;
    };
    const Case cases[] = {
        {"DOS epoch", DosDate(1980, 1, 1), DosTime(0, 0, 0), 29221.0},
        {"leap day", DosDate(2024, 2, 29), DosTime(13, 45, 30), 45351.0 + 49530.0 / 86400.0},
        {"DOS end", DosDate(2107, 12, 31), DosTime(23, 59, 58), 75971.0 + 86398.0 / 86400.0},
        {"31 February rolls into March", DosDate(2023, 2, 31), DosTime(0, 0, 0), 44988.0},
        {"31 April rolls into May", DosDate(2023, 4, 31), DosTime(6, 0, 0), 45047.25},
        {"62 seconds roll into the next minute", DosDate(2024, 2, 29), DosTimeRaw(12, 0, 31),
         45351.0 + (12 * 3600 + 62) / 86400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DATE value = -1;
        ASSERT_TRUE(DosDateTimeToVariantTime(c.date, c.time, &value));
        EXPECT_NEAR(c.expected, value, 1e-9);
    }
}

TEST(DosDateTime, RejectsFieldsOutOfRangeAndLeavesTheResultAlone) {
    struct Case {
        const char* what;
        USHORT date;
        USHORT time;
    };
    const Case cases[] = {
        {"month 0", DosDate(2000, 0, 10), DosTime(0, 0, 0)},
        {"month 13", DosDate(2000, 13, 10), DosTime(0, 0, 0)},
        {"month 15", DosDate(2000, 15, 10), DosTime(0, 0, 0)},
        {"day 0", DosDate(2000, 5, 0), DosTime(0, 0, 0)},
        {"hour 24", DosDate(2000, 5, 10), DosTime(24, 0, 0)},
        {"hour 31", DosDate(2000, 5, 10), DosTime(31, 0, 0)},
        {"minute 60", DosDate(2000, 5, 10), DosTime(0, 60, 0)},
        {"minute 63", DosDate(2000, 5, 10), DosTime(0, 63, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DATE value = 1234.5;
        EXPECT_FALSE(DosDateTimeToVariantTime(c.date, c.time, &value));
        EXPECT_EQ(1234.5, value);
    }
}

TEST(VariantTime, ConvertsToCalendarFields) {
    struct Case {
        double value;
        SYSTEMTIME expected;
    };
    const Case cases[] = {
        {0.0, WithDow(St(1899, 12, 30), 6)},
        {2.5, WithDow(St(1900, 1, 1, 12), 1)},
        {-1.25, WithDow(St(1899, 12, 29, 6), 5)},  // before the epoch the fraction counts forward
        {29221.0, WithDow(St(1980, 1, 1), 2)},
        {45351.0 + 49530.0 / 86400.0, WithDow(St(2024, 2, 29, 13, 45, 30), 4)},
        {29221.0 + 0.499 / 86400.0, WithDow(St(1980, 1, 1), 2)},            // rounds down
        {29221.0 + 86399.6 / 86400.0, WithDow(St(1980, 1, 2), 3)},          // rounds into the next day
        {2958465.0 + 86399.0 / 86400.0, WithDow(St(9999, 12, 31, 23, 59, 59), 5)},
        {-657434.0, WithDow(St(100, 1, 1), 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.value, &st));
        ExpectSameTime(c.expected, st);
    }
}

TEST(VariantTime, RejectsValuesOutsideTheOleRange) {
    const double values[] = {-657435.0, 2958466.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             2958465.0 + 86399.7 / 86400.0};  // rounds to the year 10000
    for (double value : values) {
        SYSTEMTIME st{};
        EXPECT_FALSE(VariantTimeToSystemTime(value, &st)) << value;
    }
}

TEST(VariantTime, DosTimesSurviveTheRoundTrip) {
    for (int year = 1980; year <= 2107; year += 7) {
        for (int month = 1; month <= 12; ++month) {
            for (int day : {1, 15, 28}) {
                for (int seconds = 0; seconds < 86400; seconds += 3 * 3600 + 7 * 60 + 14) {
                    const int hour = seconds / 3600;
                    const int minute = seconds / 60 % 60;
                    const int second = seconds % 60;
                    DATE value = 0;
                    ASSERT_TRUE(DosDateTimeToVariantTime(DosDate(year, month, day), DosTime(hour, minute, second), &value));
                    SYSTEMTIME st{};
                    ASSERT_TRUE(VariantTimeToSystemTime(value, &st));
                    const SYSTEMTIME expected = St(year, month, day, hour, minute, second);
                    ASSERT_EQ(Show(WithDow(expected, st.wDayOfWeek)), Show(st));
                }
            }
        }
    }
}

TEST(VariantTime, WeekdayAgreesWithFileTimeConversion) {
    // Two independent routes to the day of the week must agree.
    for (int year = 1980; year <= 2107; year += 3) {
        DATE value = 0;
        ASSERT_TRUE(DosDateTimeToVariantTime(DosDate(year, 6, 17), DosTime(0, 0, 0), &value));
        SYSTEMTIME viaOle{};
        ASSERT_TRUE(VariantTimeToSystemTime(value, &viaOle));
        const SYSTEMTIME fields = St(year, 6, 17);
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&fields, &ft));
        SYSTEMTIME viaFileTime{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &viaFileTime));
        EXPECT_EQ(viaFileTime.wDayOfWeek, viaOle.wDayOfWeek) << year;
    }
}

}  // namespace
