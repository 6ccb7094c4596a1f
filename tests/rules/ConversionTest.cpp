#include "rules/IntConversion.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct ConversionCase {
    const char* text;
    std::optional<std::int32_t> value;  // empty: the text is no integer
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheValueOrRaisesWithTheWholeText)
{
    const auto& c = GetParam();
    if (c.value) {
        EXPECT_EQ(rules::toInt32(c.text), *c.value);
        return;
    }
    try {
        rules::toInt32(c.text);
        FAIL() << "no error for '" << c.text << "'";
    } catch (const rules::ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Conversion, testing::Values(
    ConversionCase{"1391", 1391},
    ConversionCase{"01391", 1391},
    ConversionCase{" 1391", 1391},
    ConversionCase{"   +1391", 1391},
    ConversionCase{"+1391", 1391},
    ConversionCase{"-1391", -1391},
    ConversionCase{"-0", 0},
    ConversionCase{"0", 0},
    ConversionCase{"$56F", 1391},
    ConversionCase{"$56f", 1391},
    ConversionCase{"x56F", 1391},
    ConversionCase{"X56F", 1391},
    ConversionCase{"0x56f", 1391},
    ConversionCase{"0X56F", 1391},
    ConversionCase{"-$10", -16},
    ConversionCase{"$FFFFFFFF", -1},
    ConversionCase{"$80000000", INT32_MIN},
    ConversionCase{"$7FFFFFFF", INT32_MAX},
    ConversionCase{"$000000001", 1},
    ConversionCase{"2147483647", INT32_MAX},
    ConversionCase{"-2147483648", INT32_MIN},
    ConversionCase{"2147483648", std::nullopt},
    ConversionCase{"-2147483649", std::nullopt},
    ConversionCase{"99999999999", std::nullopt},
    ConversionCase{"$123456789", std::nullopt},
    ConversionCase{"12a", std::nullopt},
    ConversionCase{"1391 ", std::nullopt},
    ConversionCase{"\t1391", std::nullopt},
    ConversionCase{"1 391", std::nullopt},
    ConversionCase{"", std::nullopt},
    ConversionCase{" ", std::nullopt},
    ConversionCase{"+", std::nullopt},
    ConversionCase{"-", std::nullopt},
    ConversionCase{"+-1", std::nullopt},
    ConversionCase{"$", std::nullopt},
    ConversionCase{"0x", std::nullopt},
    ConversionCase{"$G", std::nullopt},
    ConversionCase{"\xdb\xb1\xdb\xb3\xdb\xb9\xdb\xb1", std::nullopt}  // Persian digits are not digits here
));

// A pasted text holding NUL: the message shows all of it, the NUL as U+FFFD, since a C string would
// end there.
TEST(ConversionMessage, ShowsTheTextBeyondANul)
{
    try {
        rules::toInt32(std::string_view("14\0" "91", 5));
        FAIL() << "no error";
    } catch (const rules::ConversionError& e) {
        EXPECT_STREQ(e.what(), "'14\xEF\xBF\xBD" "91' is not a valid integer value");
    }
}

} // namespace
