// Time conversions: FILETIME (100-ns ticks since 1601-01-01 UTC), SYSTEMTIME
// (calendar fields), local time through the C library's zone (TZ honoured), and
// the OLE automation dates the item list sorts on.
//
// Calendar arithmetic is done on a proleptic Gregorian day count, so every date a
// FILETIME can hold (years 1601 to 30828) converts without going through time_t;
// only the local-time steps use the C library, with a 64-bit time_t.

#include <cmath>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <string>
#include <mutex>
#include <unordered_map>

#include "platform/lasterror.h"
#include "platform/win32.h"

namespace {

constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kTicksPerDay = kSecondsPerDay * kTicksPerSecond;
// 1601-01-01 is this many days before 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134'774;
// The OLE date epoch, 1899-12-30, counted from 1970-01-01.
constexpr std::int64_t kDaysOleEpochTo1970 = -25'569;
// OLE dates the automation calls accept: 0100-01-01 up to the end of 9999-12-31.
constexpr double kOleDateMin = -657'434.0;
constexpr double kOleDateEnd = 2'958'466.0;

static_assert(sizeof(std::time_t) >= 8, "local-time conversion needs a 64-bit time_t");

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date. The year is counted from
// March so the leap day falls at the end; eras of 400 years repeat exactly.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(y - era * 400);                   // 0..399
    const unsigned marchMonth = month > 2 ? month - 3 : month + 9;                 // March = 0
    const unsigned dayOfYear = (153 * marchMonth + 2) / 5 + day - 1;               // 0..365
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

constexpr CivilDate CivilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146'097);             // 0..146096
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned marchMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * marchMonth + 2) / 5 + 1;
    const unsigned month = marchMonth < 10 ? marchMonth + 3 : marchMonth - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1601, 1, 1) == -kDays1601To1970);
static_assert(DaysFromCivil(1899, 12, 30) == kDaysOleEpochTo1970);

// 0 = Sunday; 1970-01-01 was a Thursday.
constexpr WORD DayOfWeek(std::int64_t daysSince1970) {
    const std::int64_t r = (daysSince1970 + 4) % 7;
    return static_cast<WORD>(r < 0 ? r + 7 : r);
}

constexpr bool IsLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidSystemTime(const SYSTEMTIME& st) {
    if (st.wYear < 1601 || st.wYear > 30827) return false;
    if (st.wMonth < 1 || st.wMonth > 12) return false;
    if (st.wDay < 1 || st.wDay > DaysInMonth(st.wYear, st.wMonth)) return false;
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

std::uint64_t ToTicks(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(std::uint64_t ticks) {
    return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Whole seconds since 1970-01-01 of a validated SYSTEMTIME (may be negative).
std::int64_t UnixSeconds(const SYSTEMTIME& st) {
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    return days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

void FillSystemTime(std::int64_t daysSince1970, std::int64_t secondOfDay, WORD milliseconds, SYSTEMTIME* out) {
    const CivilDate date = CivilFromDays(daysSince1970);
    out->wYear = static_cast<WORD>(date.year);
    out->wMonth = static_cast<WORD>(date.month);
    out->wDay = static_cast<WORD>(date.day);
    out->wDayOfWeek = DayOfWeek(daysSince1970);
    out->wHour = static_cast<WORD>(secondOfDay / 3600);
    out->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    out->wSecond = static_cast<WORD>(secondOfDay % 60);
    out->wMilliseconds = milliseconds;
}

}  // namespace

using platform::Fail;

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
    if (lpFileTime == nullptr || lpSystemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t ticks = ToTicks(*lpFileTime);
    if (ticks >= 0x8000000000000000ull) return Fail(ERROR_INVALID_PARAMETER);
    const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
    const auto tickOfDay = static_cast<std::int64_t>(ticks % kTicksPerDay);
    FillSystemTime(days - kDays1601To1970, tickOfDay / kTicksPerSecond,
                   static_cast<WORD>(tickOfDay % kTicksPerSecond / kTicksPerMillisecond), lpSystemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime) {
    if (lpSystemTime == nullptr || lpFileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsValidSystemTime(*lpSystemTime)) return Fail(ERROR_INVALID_PARAMETER);
    const std::int64_t seconds = UnixSeconds(*lpSystemTime) + kDays1601To1970 * kSecondsPerDay;
    const std::int64_t ticks = seconds * kTicksPerSecond + lpSystemTime->wMilliseconds * kTicksPerMillisecond;
    *lpFileTime = FromTicks(static_cast<std::uint64_t>(ticks));
    return TRUE;
}

namespace {

// tzset reads the zone's file again on every call; a scan converts a time per
// row, so the zone is loaded again only when TZ has changed.
// How many times the zone was loaded: a change says TZ changed.
unsigned RefreshTimeZone() {
    static std::mutex mutex;
    static unsigned loads = 0;
    static std::string last;
    const char* tz = std::getenv("TZ");
    const std::string now = tz ? std::string("=") + tz : std::string();
    std::lock_guard lock(mutex);
    if (loads != 0 && now == last) return loads;
    tzset();
    last = now;
    return ++loads;
}

// mktime looks at the zone's file again on every call (a stat per call): a
// scan converts a local time per found item, so the Unix time of each local
// minute is kept once it is known. Zones change their offset on whole
// minutes, so the seconds add on.
class LocalMinutes {
public:
    // The Unix time of the local minute `key` (days since 1970 * 1440 +
    // minute of the day), or false when mktime cannot tell it.
    bool UnixTimeOf(std::int64_t key, std::tm local, std::time_t& t) {
        std::lock_guard lock(m_mutex);
        if (const unsigned zone = RefreshTimeZone(); zone != m_zone) {
            m_minutes.clear();
            m_zone = zone;
        }
        if (const auto it = m_minutes.find(key); it != m_minutes.end()) {
            t = it->second;
            return true;
        }
        local.tm_sec = 0;
        local.tm_isdst = -1;
        // mktime returns -1 both for failure and for 1969-12-31 23:59:59 UTC;
        // it only fills tm_wday on success, so a sentinel tells the two apart.
        local.tm_wday = -1;
        t = mktime(&local);
        if (t == static_cast<std::time_t>(-1) && local.tm_wday == -1) return false;
        if (m_minutes.size() >= kKept) m_minutes.clear();
        m_minutes.emplace(key, t);
        return true;
    }

private:
    static constexpr std::size_t kKept = 1 << 16;
    std::mutex m_mutex;
    unsigned m_zone = 0;
    std::unordered_map<std::int64_t, std::time_t> m_minutes;
};

}  // namespace

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone, const SYSTEMTIME* lpUniversalTime,
                                     SYSTEMTIME* lpLocalTime) {
    // Only the current zone is supported: there is no zone description to pass.
    if (lpTimeZone != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (lpUniversalTime == nullptr || lpLocalTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsValidSystemTime(*lpUniversalTime)) return Fail(ERROR_INVALID_PARAMETER);

    // localtime_r need not look at TZ again; a changed TZ takes effect here.
    RefreshTimeZone();
    const std::time_t t = static_cast<std::time_t>(UnixSeconds(*lpUniversalTime));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return Fail(ERROR_INVALID_PARAMETER);

    const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
    if (year < 1601 || year > 30827) return Fail(ERROR_INVALID_PARAMETER);
    lpLocalTime->wYear = static_cast<WORD>(year);
    lpLocalTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpLocalTime->wDay = static_cast<WORD>(local.tm_mday);
    lpLocalTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpLocalTime->wHour = static_cast<WORD>(local.tm_hour);
    lpLocalTime->wMinute = static_cast<WORD>(local.tm_min);
    // A leap second (tm_sec 60) from a "right/" zone folds into the last second.
    lpLocalTime->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    lpLocalTime->wMilliseconds = lpUniversalTime->wMilliseconds;
    return TRUE;
}

// The local time is read with the offset in force at that date (standard or
// daylight time, as mktime decides with tm_isdst = -1), not the offset of today.
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime) {
    if (lpLocalFileTime == nullptr || lpFileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::uint64_t ticks = ToTicks(*lpLocalFileTime);
    if (ticks >= 0x8000000000000000ull) return Fail(ERROR_INVALID_PARAMETER);

    const auto days = static_cast<std::int64_t>(ticks / kTicksPerDay);
    const auto tickOfDay = static_cast<std::int64_t>(ticks % kTicksPerDay);
    const std::int64_t secondOfDay = tickOfDay / kTicksPerSecond;
    const std::int64_t subSecondTicks = tickOfDay % kTicksPerSecond;
    const CivilDate date = CivilFromDays(days - kDays1601To1970);

    std::tm local{};
    local.tm_year = static_cast<int>(date.year - 1900);
    local.tm_mon = static_cast<int>(date.month) - 1;
    local.tm_mday = static_cast<int>(date.day);
    local.tm_hour = static_cast<int>(secondOfDay / 3600);
    local.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    static LocalMinutes minutes;
    std::time_t minuteStart = 0;
    if (!minutes.UnixTimeOf(days * 1440 + secondOfDay / 60, local, minuteStart)) return Fail(ERROR_INVALID_PARAMETER);
    const std::time_t t = minuteStart + static_cast<std::time_t>(secondOfDay % 60);

    const std::int64_t seconds = static_cast<std::int64_t>(t) + kDays1601To1970 * kSecondsPerDay;
    // The zone offset may push a time at the very ends of the range outside it.
    if (seconds < 0 || seconds > (INT64_MAX - subSecondTicks) / kTicksPerSecond) return Fail(ERROR_INVALID_PARAMETER);
    *lpFileTime = FromTicks(static_cast<std::uint64_t>(seconds * kTicksPerSecond + subSecondTicks));
    return TRUE;
}

int DosDateTimeToVariantTime(USHORT wDosDate, USHORT wDosTime, DATE* pvtime) {
    if (pvtime == nullptr) return FALSE;
    const unsigned day = wDosDate & 0x1F;
    const unsigned month = (wDosDate >> 5) & 0x0F;
    const unsigned year = 1980u + (wDosDate >> 9);
    const unsigned second = (wDosTime & 0x1F) * 2u;
    const unsigned minute = (wDosTime >> 5) & 0x3F;
    const unsigned hour = wDosTime >> 11;
    if (month == 0 || month > 12 || day == 0 || hour > 23 || minute > 59) return FALSE;

    // Counting from the first of the month lets a day past the month's end (say
    // 31 February) roll into the next month. Seconds 60 and 62 roll the same way.
    const std::int64_t days = DaysFromCivil(year, month, 1) + (day - 1) - kDaysOleEpochTo1970;
    const unsigned seconds = hour * 3600 + minute * 60 + second;
    *pvtime = static_cast<double>(days) + static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
    return TRUE;
}

int VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime) {
    if (lpSystemTime == nullptr) return FALSE;
    if (!std::isfinite(vtime) || vtime < kOleDateMin || vtime >= kOleDateEnd) return FALSE;

    // An OLE date before the epoch keeps the day in its integer part and the time
    // of day as the magnitude of its fraction: -1.25 is 1899-12-29 06:00.
    const double whole = std::trunc(vtime);
    auto day = static_cast<std::int64_t>(whole);
    std::int64_t second = std::llround(std::fabs(vtime - whole) * static_cast<double>(kSecondsPerDay));
    if (second >= kSecondsPerDay) {
        second -= kSecondsPerDay;
        ++day;
    }
    const std::int64_t daysSince1970 = day + kDaysOleEpochTo1970;
    if (CivilFromDays(daysSince1970).year > 9999) return FALSE;
    FillSystemTime(daysSince1970, second, 0, lpSystemTime);
    return TRUE;
}
