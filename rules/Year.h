#pragma once

#include <optional>
#include <string>
#include <string_view>

// Of the rules only the year's integer conversion throws (rules::ConversionError, for a text that is
// no integer); the connection strings, statements and messages throw nothing but std::bad_alloc.
namespace rules {

inline constexpr std::string_view productWord = "Toval";
inline constexpr int firstYear = 1391;
inline constexpr int lastYear = 1500;
inline constexpr char32_t backspace = 8;

// Key filters: whether a typed character may enter the year field or the suffix field. They act on
// character codes, so control characters (copy, cut, paste, undo among them) are refused.
bool yearAcceptsChar(char32_t c);
bool suffixAcceptsChar(char32_t c);

enum class YearJudgement { Missing, OutOfRange, Good };

// Empty text is missing; otherwise the text is converted as an integer (raising ConversionError when
// it is none) and must lie between firstYear and lastYear.
YearJudgement judgeYear(std::string_view yearText);

// The message that refuses a year text: the one asking for a year when it is missing, the one naming
// the range when it is out of it, none when it is good. A text that is no integer raises
// ConversionError, as judgeYear does.
std::optional<std::string_view> yearRefusal(std::string_view yearText);

// Whether the year text is written in its own digits: decimal digits alone, no leading zero. The year
// rule also reads "01405" or a hexadecimal "$57D" as a year, but only a year of its own digits makes a
// well-formed first-day date and a database name that says its year.
bool isYearOfItsOwnDigits(std::string_view yearText);

// The year that a new database name carries, "Toval" + year + suffix read back: the four characters
// after "Toval" when they are a year of its own digits within the range; none otherwise.
std::optional<std::string> yearCarriedBy(std::string_view newDatabaseName);

// "Toval" + year + suffix, each exactly as typed.
std::string newDatabaseName(std::string_view yearText, std::string_view suffixText);

// The first day of the year: year + "/01/01", the year exactly as typed.
std::string firstDayDate(std::string_view yearText);

} // namespace rules
