#include "rules/Year.h"

#include "rules/IntConversion.h"
#include "rules/Messages.h"

#include <algorithm>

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

bool isYearOfItsOwnDigits(std::string_view yearText)
{
    return !yearText.empty() && yearText.front() != '0'
        && std::all_of(yearText.begin(), yearText.end(), [](char c) { return isDigit(static_cast<unsigned char>(c)); });
}

std::optional<std::string> yearCarriedBy(std::string_view newDatabaseName)
{
    // Every year of the range is written in four digits.
    constexpr std::size_t yearLength = 4;
    if (!newDatabaseName.starts_with(productWord) || newDatabaseName.size() < productWord.size() + yearLength)
        return std::nullopt;
    const std::string_view year = newDatabaseName.substr(productWord.size(), yearLength);
    if (!isYearOfItsOwnDigits(year))
        return std::nullopt;
    const int value = std::stoi(std::string(year));
    if (value < firstYear || value > lastYear)
        return std::nullopt;
    return std::string(year);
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
