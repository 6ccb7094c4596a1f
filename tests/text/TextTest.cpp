#include "text/Text.h"

#include <gtest/gtest.h>

namespace {

using text::toUtf16;
using text::toUtf8;

TEST(AsciiCase, FoldsLatinLettersAlone)
{
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Driver", "DRIVER", true},
        {"sp_RenameDB", "SP_renamedb", true},
        {"", "", true},
        {"Toval", "Toval ", false},
        {"Toval", "Tova", false},
        {"[a]", "[A]", true},
        {"@", "`", false},  // the neighbours of the letters stay apart
        {"[", "{", false},
        {"تـوال", "تـوال", true},
        {"\xC3\x89", "\xC3\xA9", false},  // beyond ASCII, case counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(text::equalsIgnoringCase(c.a, c.b), c.equal);
    }
    EXPECT_EQ(text::lowerAscii("FreeTDS @[Z]"), "freetds @[z]");
    EXPECT_EQ(text::upperAscii("int4 `{z}` é"), "INT4 `{Z}` é");
}

TEST(Utf16, RoundTripsPersianAndCharactersBeyondTheBasicPlane)
{
    const std::string texts[] = {"", "Toval1391", "توال ۱۳۹۱ ", "\xF0\x9F\x98\x80 x"};
    for (const auto& text : texts)
        EXPECT_EQ(toUtf8(toUtf16(text)), text);
    EXPECT_EQ(toUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(toUtf16("ت"), std::u16string(u"\x062A"));
}

TEST(Utf16, ReplacesBrokenSequences)
{
    EXPECT_EQ(toUtf16("a\xFF" "b"), std::u16string(u"a\xFFFD" "b"));
    EXPECT_EQ(toUtf16("\xD8"), std::u16string(u"\xFFFD"));           // cut short
    EXPECT_EQ(toUtf16("\xC0\xAF"), std::u16string(u"\xFFFD\xFFFD"));  // overlong '/'
    EXPECT_EQ(toUtf16("\xE2\x82" "a"), std::u16string(u"\xFFFD\xFFFD" "a"));  // cut short inside
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), std::u16string(u"\xFFFD\xFFFD\xFFFD"));  // a surrogate
    EXPECT_EQ(toUtf16("\xF4\x90\x80\x80"), std::u16string(4, u'\xFFFD'));  // beyond U+10FFFF
    EXPECT_EQ(toUtf8(std::u16string(u"\xD83D" "a")), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(toUtf8(std::u16string(u"b\xDC00")), "b\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(std::u16string(u"\xD83D")), "\xEF\xBF\xBD");
}

TEST(Utf8Path, RoundTripsPersianFileNames)
{
    const std::string names[] = {"Toval1404.sqlite", "توال ۱۴۰۴.sqlite"};
    for (const auto& name : names)
        EXPECT_EQ(text::utf8FromPath(text::pathFromUtf8(name)), name);
}

} // namespace
