// WideCharToMultiByte: UTF-16 names to UTF-8.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/win32.h"

namespace {

// Converts the whole input (no terminator) in the usual two calls: size, then data.
std::string Convert(const std::u16string& text, UINT codePage = CP_UTF8, BOOL* usedDefault = nullptr,
                    LPCSTR defaultChar = nullptr) {
    const int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         defaultChar, usedDefault);
    EXPECT_GT(size, 0);
    std::string out(static_cast<std::size_t>(size) + 8, '#');
    const int written = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                            size, defaultChar, usedDefault);
    EXPECT_EQ(size, written);
    // Nothing is written past the size the first call asked for.
    EXPECT_EQ(std::string(8, '#'), out.substr(static_cast<std::size_t>(size)));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

struct ConversionCase {
    const char* what;
    std::u16string input;
    std::string expected;
    bool usesDefault;
};

const ConversionCase kConversions[] = {
    {"ascii", u"Report 2024.docx", "Report 2024.docx", false},
    {"two-byte sequence", u"caf\u00e9", "caf\xc3\xa9", false},
    {"three-byte sequences", u"\u65e5\u672c.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", false},
    {"last code points of each length", u"\u007f\u07ff\uffff", "\x7f\xdf\xbf\xef\xbf\xbf", false},
    {"surrogate pair", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b", false},
    {"highest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf", false},
    {"embedded NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3), false},
    {"high surrogate at the end", u"ab\xd83d", "ab?", true},
    {"high surrogate before a letter", u"\xd83d" u"x", "?x", true},
    {"two high surrogates then a low", u"\xd83d\xd83d\xde00", "?\xf0\x9f\x98\x80", true},
    {"lone low surrogate", u"x\xde00y", "x?y", true},
    {"low before high", u"\xde00\xd83d", "??", true},
};

TEST(WideCharToMultiByte, ConvertsToUtf8AndReplacesUnpairedSurrogates) {
    for (UINT codePage : {CP_UTF8, CP_ACP}) {
        for (const auto& c : kConversions) {
            SCOPED_TRACE(std::string(c.what) + (codePage == CP_ACP ? " (CP_ACP)" : " (CP_UTF8)"));
            BOOL used = -1;
            EXPECT_EQ(c.expected, Convert(c.input, codePage, &used));
            EXPECT_EQ(c.usesDefault ? TRUE : FALSE, used);
        }
    }
}

TEST(WideCharToMultiByte, DefaultCharReplacesTheQuestionMark) {
    struct Case {
        const char* defaultChar;
        std::string expected;
    };
    const Case cases[] = {
        {"_", "a_b"},
        {"\xc2\xbf", "a\xc2\xbf" "b"},            // a whole two-byte character
        {"xyz", "axb"},                           // only the first character
        {"\xc2", "a\xc2" "b"},                    // a cut-off sequence: its first byte only
        {"", std::string("a\0b", 3)},             // an empty default is the NUL character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaultChar);
        BOOL used = FALSE;
        EXPECT_EQ(c.expected, Convert(u"a\xdc00" u"b", CP_UTF8, &used, c.defaultChar));
        EXPECT_TRUE(used);
    }
}

TEST(WideCharToMultiByte, LengthArgumentBoundsTheInput) {
    // -1: up to the NUL, which is converted and counted.
    const char16_t* text = u"\u00e9t\u00e9";
    EXPECT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr));
    char out[16];
    std::fill(std::begin(out), std::end(out), '#');
    ASSERT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr));
    EXPECT_EQ(std::string("\xc3\xa9t\xc3\xa9\0#", 7), std::string(out, 7));

    // An explicit length stops there and adds no terminator.
    EXPECT_EQ(3, WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr));
    // A length that splits a surrogate pair leaves the high half unpaired.
    const char16_t* pair = u"ab\U0001F600";
    char split[8] = {};
    BOOL used = FALSE;
    ASSERT_EQ(3, WideCharToMultiByte(CP_UTF8, 0, pair, 3, split, sizeof split, nullptr, &used));
    EXPECT_EQ("ab?", std::string(split, 3));
    EXPECT_TRUE(used);
    // The empty string is one NUL byte.
    EXPECT_EQ(1, WideCharToMultiByte(CP_UTF8, 0, u"", -1, nullptr, 0, nullptr, nullptr));
}

TEST(WideCharToMultiByte, TooSmallBufferFails) {
    const std::u16string text = u"\u65e5\u672c";  // six bytes
    for (int size : {1, 4, 5}) {
        SCOPED_TRACE(size);
        std::string out(16, '#');
        SetLastError(0);
        EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, text.data(), 2, out.data(), size, nullptr, nullptr));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        // Never beyond the buffer it was given.
        EXPECT_EQ(std::string(16 - size, '#'), out.substr(static_cast<std::size_t>(size)));
    }
    char exact[6];
    EXPECT_EQ(6, WideCharToMultiByte(CP_UTF8, 0, text.data(), 2, exact, 6, nullptr, nullptr));

    // With -1 the terminator needs its byte too.
    char noRoomForNul[6];
    SetLastError(0);
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, noRoomForNul, 6, nullptr, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST(WideCharToMultiByte, RejectsInvalidArguments) {
    char out[8];
    struct Case {
        const char* what;
        UINT codePage;
        const char16_t* input;
        int inputLength;
        char* output;
        int outputSize;
    };
    const Case cases[] = {
        {"null input", CP_UTF8, nullptr, 3, out, 8},
        {"zero length", CP_UTF8, u"abc", 0, out, 8},
        {"length below -1", CP_UTF8, u"abc", -2, out, 8},
        {"unknown code page", 1252, u"abc", 3, out, 8},
        {"another unknown code page", 65000, u"abc", 3, out, 8},
        {"negative output size", CP_UTF8, u"abc", 3, out, -1},
        {"null output with a size", CP_UTF8, u"abc", 3, nullptr, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(0, WideCharToMultiByte(c.codePage, 0, c.input, c.inputLength, c.output, c.outputSize, nullptr,
                                         nullptr));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    }
}

TEST(WideCharToMultiByte, AgreesWithQtOnRandomText) {
    // QString::toUtf8 is an independent encoder with the same rule for unpaired
    // surrogates ('?'). The code units are drawn mostly from the edges of the
    // encoding lengths and from the surrogate ranges.
    const char16_t pool[] = {u'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD,
                             0xFFFF, 0xD83D, 0xDE00, 0x00E9};
    std::uint32_t state = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int length = 1 + round % 9;
        for (int i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t pick = state >> 16;
            text += pick % 4 == 0 ? static_cast<char16_t>(pick & 0xFFFF) : pool[pick % std::size(pool)];
        }
        const QByteArray expected =
            QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size())).toUtf8();
        ASSERT_EQ(expected.toStdString(), Convert(text)) << "round " << round;
    }
}

}  // namespace
