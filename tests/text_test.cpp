// Text as names are measured and filtered: UTF-16 lengths, cuts on whole
// characters, and case folding over all of Unicode, which both engines'
// filters use.
#include <gtest/gtest.h>

#include "core/text.h"

namespace {

TEST(Text, LengthsAndCutsCountUtf16Units) {
    EXPECT_EQ(core::Utf16Length("abc"), 3u);
    EXPECT_EQ(core::Utf16Length("\xD0\x96\xE4\xB8\xAD"), 2u);   // Ж中
    EXPECT_EQ(core::Utf16Length("\xF0\x9F\x98\x80"), 2u);       // one emoji, a surrogate pair
    EXPECT_EQ(core::CutToCharacters("ab\xD0\x96" "c", 3), "ab\xD0\x96");
    EXPECT_EQ(core::CutToCharacters("a\xF0\x9F\x98\x80", 2), "a");  // never half a pair
    EXPECT_EQ(core::CutToCharacters("abc", 10), "abc");
}

TEST(Text, FiltersFoldCaseOverAllOfUnicode) {
    struct Case {
        const char* name;
        const char* filter;
        bool matches;
    };
    const Case cases[] = {
        {"report.DOC", "doc", true},
        {"\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.txt", "\xD0\x96", true},  // журнал / Ж
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86", true},  // ΣΟΦΙΑ / σοφ
        {"Stra\xC3\x9F" "e.txt", "STRASSE", true},                                  // ß folds to ss
        {"Cafe\xCC\x81.txt", "caf\xC3\xA9", true},                                  // é typed apart or whole
        {"notes.txt", "\xD0\x96", false},
        {"\xFF\xFE broken", "BROKEN", true},                                       // not UTF-8: ASCII still folds
        {"anything", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::MatchesFilter(c.name, core::FoldCase(c.filter)), c.matches) << c.name << " / " << c.filter;
    }
}

}  // namespace
