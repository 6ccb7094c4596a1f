#include "rules/ErrorText.h"

#include <gtest/gtest.h>

namespace {

struct DisplayCase {
    const char* message;
    const char* shown;
};

class ErrorDisplay : public testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorDisplay, AddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    EXPECT_EQ(rules::errorDisplayText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Messages, ErrorDisplay, testing::Values(
    DisplayCase{"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
    // A closing quote sorts before ".", so the server's cleaned message is shown as it stands.
    DisplayCase{"Invalid object name 'SK'", "Invalid object name 'SK'"},
    DisplayCase{"Already ends.", "Already ends."},
    DisplayCase{"Stream write error", "Stream write error."},
    DisplayCase{"code 42", "code 42."},
    DisplayCase{"(see above)", "(see above)"},
    DisplayCase{"Stop!", "Stop!"},
    DisplayCase{"trailing blank ", "trailing blank "},
    DisplayCase{"path/", "path/."},
    DisplayCase{"", ""},
    DisplayCase{"\xd8\xae\xd8\xb7\xd8\xa7", "\xd8\xae\xd8\xb7\xd8\xa7."}
));

} // namespace
