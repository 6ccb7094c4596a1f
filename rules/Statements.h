#pragma once

#include <array>
#include <string>
#include <string_view>

// The texts sent to the server: connection strings, the listing query, the date resets and the
// rename statement. All are pure functions of their inputs.
namespace rules {

// The computer name that every connection string reports to the server.
inline constexpr std::string_view workstationName = "CHANGEYEARTOVAL";

// A text as an SQL string literal: in single quotes, each single quote inside doubled.
std::string quoteSqlLiteral(std::string_view text);

// A connection-string value from outside: unchanged unless it holds ";", a quote of either kind or a
// blank at either end; then in double quotes with each double quote inside doubled.
std::string quoteConnectionValue(std::string_view value);

std::string serverConnectionString(std::string_view serverName);
std::string databaseConnectionString(std::string_view databaseName, std::string_view serverName);

// The names of the server's databases that hold the product word.
std::string listingQuery();

// The document dates that the year change resets, in the order the resets run.
struct DateColumn {
    std::string_view table;
    std::string_view column;
};
inline constexpr std::array<DateColumn, 3> dateColumns{{{"SR", "srdat"}, {"SK", "skdat"}, {"buy_title", "datefact"}}};

// The three date resets, in the order they must run: SR, SK, buy_title.
std::array<std::string, 3> dateResetStatements(std::string_view firstDayDate);

// One row whose columns, named after the tables, count the rows of each table whose date is not the
// first-day date (a NULL among them): all zero once the resets are committed.
std::string datesNotOnFirstDayQuery(std::string_view firstDayDate);

// The sp_renamedb call of the rename script; both names go in bare, so both must be plain names.
std::string renameStatement(std::string_view databaseName, std::string_view newDatabaseName);

// Latin letters, digits and underscores, not empty, not beginning with a digit.
bool isPlainName(std::string_view name);

} // namespace rules
