#include "rules/Year.h"

#include "rules/IntConversion.h"
#include "rules/Messages.h"

namespace rules {

namespace {
bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
} // namespace

bool yearAcceptsChar(char32_t c)
{
    return isDigit(c) || c == backspace;
}

bool suffixAcceptsChar(char32_t c)
{
    return (c >= U'a' && c <= U'z') || isDigit(c) || c == backspace;
}

YearJudgement judgeYear(std::string_view yearText)
{
    if (yearText.empty())
        return YearJudgement::Missing;
    const std::int32_t year = toInt32(yearText);
    if (year < firstYear || year > lastYear)
        return YearJudgement::OutOfRange;
    return YearJudgement::Good;
}

std::optional<std::string_view> yearRefusal(std::string_view yearText)
{
    switch (judgeYear(yearText)) {
    case YearJudgement::Missing:
        return messages::enterNewYear;
    case YearJudgement::OutOfRange:
        return messages::yearOutOfRange;
    case YearJudgement::Good:
        break;
    }
    return std::nullopt;
}

std::string newDatabaseName(std::string_view yearText, std::string_view suffixText)
{
    std::string name(productWord);
    name += yearText;
    name += suffixText;
    return name;
}

std::string firstDayDate(std::string_view yearText)
{
    return std::string(yearText) + "/01/01";
}

} // namespace rules
