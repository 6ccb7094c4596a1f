#include "rules/IntConversion.h"
#include "rules/Year.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using rules::YearJudgement;

struct YearCase {
    const char* text;
    YearJudgement judgement;
};

class YearRule : public testing::TestWithParam<YearCase> {};

TEST_P(YearRule, JudgesTheYearText)
{
    EXPECT_EQ(rules::judgeYear(GetParam().text), GetParam().judgement) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, YearRule, testing::Values(
    YearCase{"", YearJudgement::Missing},
    YearCase{"1390", YearJudgement::OutOfRange},
    YearCase{"1391", YearJudgement::Good},
    YearCase{"1500", YearJudgement::Good},
    YearCase{"1501", YearJudgement::OutOfRange},
    YearCase{"01391", YearJudgement::Good},
    YearCase{"$56F", YearJudgement::Good},
    YearCase{"$FFFFFFFF", YearJudgement::OutOfRange},
    YearCase{"-1391", YearJudgement::OutOfRange},
    YearCase{"0", YearJudgement::OutOfRange}
));

TEST(YearRule, TextsThatAreNoIntegerRaiseTheConversionError)
{
    for (const char* text : {"12a", " ", "1391 ", "99999999999"})
        EXPECT_THROW(rules::judgeYear(text), rules::ConversionError) << text;
}

TEST(KeyFilters, YearTakesDigitsAndBackspaceOnly)
{
    for (char32_t c = 0; c < 0x700; ++c) {
        const bool expected = (c >= U'0' && c <= U'9') || c == 8;
        EXPECT_EQ(rules::yearAcceptsChar(c), expected) << static_cast<unsigned>(c);
    }
}

TEST(KeyFilters, SuffixTakesLowerCaseLatinDigitsAndBackspaceOnly)
{
    for (char32_t c = 0; c < 0x700; ++c) {
        const bool expected = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == 8;
        EXPECT_EQ(rules::suffixAcceptsChar(c), expected) << static_cast<unsigned>(c);
    }
    // Copy, paste, cut and undo arrive as control characters and are refused like any other.
    for (char32_t c : {U'\x03', U'\x16', U'\x18', U'\x1a'}) {
        EXPECT_FALSE(rules::suffixAcceptsChar(c));
        EXPECT_FALSE(rules::yearAcceptsChar(c));
    }
}

TEST(Names, NewDatabaseNameAndFirstDayUseTheTextsAsTyped)
{
    EXPECT_EQ(rules::newDatabaseName("1391", "b"), "Toval1391b");
    EXPECT_EQ(rules::newDatabaseName("1391", ""), "Toval1391");
    EXPECT_EQ(rules::newDatabaseName("", "b"), "Tovalb");
    EXPECT_EQ(rules::newDatabaseName("01391", ""), "Toval01391");
    EXPECT_EQ(rules::newDatabaseName("$56F", ""), "Toval$56F");
    EXPECT_EQ(rules::firstDayDate("1391"), "1391/01/01");
    EXPECT_EQ(rules::firstDayDate("01391"), "01391/01/01");
}

// A year of its own digits makes a well-formed date; the new name gives back the year it carries.
TEST(Names, YearOfItsOwnDigitsAndTheYearANewNameCarries)
{
    const struct {
        const char* yearText;
        bool ownDigits;
    } years[] = {{"1405", true}, {"1391", true}, {"01405", false}, {"", false}, {" 1405", false}, {"$57D", false},
                 {"14a", false}, {"+1405", false}};
    for (const auto& c : years)
        EXPECT_EQ(rules::isYearOfItsOwnDigits(c.yearText), c.ownDigits) << c.yearText;

    const struct {
        const char* name;
        std::optional<std::string> year;
    } names[] = {{"Toval1405b", "1405"}, {"Toval1405", "1405"}, {"Toval14051", "1405"}, {"Toval1391", "1391"},
                 {"Toval1500_x", "1500"}, {"Toval1390", std::nullopt}, {"Toval1501", std::nullopt},
                 {"Toval01405", std::nullopt}, {"Toval140", std::nullopt}, {"toval1405", std::nullopt},
                 {"Payroll1405", std::nullopt}, {"Toval$57D", std::nullopt}, {"Toval", std::nullopt}};
    for (const auto& c : names)
        EXPECT_EQ(rules::yearCarriedBy(c.name), c.year) << c.name;
}

} // namespace
