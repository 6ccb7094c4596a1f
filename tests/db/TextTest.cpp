#include "db/internal/Text.h"

#include <gtest/gtest.h>

namespace {

using db::internal::cleanDiagnosticText;
using db::internal::redact;

TEST(DiagnosticText, LosesDriverPrefixesAndTrailingBlanksAndFullStops)
{
    const std::pair<std::string, std::string> cases[] = {
        {"[FreeTDS][SQL Server]Invalid object name 'SK'.", "Invalid object name 'SK'"},
        {"[unixODBC][FreeTDS][SQL Server]Login failed for user 'u'. ", "Login failed for user 'u'"},
        {"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Invalid column name 'skdat'.\r\n",
         "Invalid column name 'skdat'"},
        {"Unable to connect to data source...  ", "Unable to connect to data source"},
        {"[FreeTDS][SQL Server]Error in [brackets] stays.", "Error in [brackets] stays"},
        {"3.5 stays whole", "3.5 stays whole"},
        {"[FreeTDS][SQL Server] . ", ""},
    };
    for (const auto& [raw, clean] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(cleanDiagnosticText(raw), clean);
    }
}

TEST(DiagnosticText, RedactsWholeTokensOnly)
{
    struct Case {
        std::string text;
        std::vector<std::string> secrets;
        std::string redacted;
    };
    const Case cases[] = {
        {"Login failed for user 'tester'", {"tester", "pw"}, "Login failed for user '***'"},
        // A short value does not mangle the words that hold it.
        {"Login failed for user 'u'", {"u"}, "Login failed for user '***'"},
        {"Unable to connect: user unknown", {"u", "n"}, "Unable to connect: user unknown"},
        {"port 1433 refused; 14330 open", {"1433"}, "port *** refused; 14330 open"},
        {"s3cret s3cret", {"s3cret"}, "*** ***"},
        // A password that is also a word of the message leaves the message's words alone.
        {"Login failed for user 'tester'", {"tester", "failed"}, "Login failed for user '***'"},
        {"Login failed for user 'failed'", {"failed"}, "Login failed for user '***'"},
        {"Cannot open database \"Toval\" [Toval]", {"Toval"}, "Cannot open database \"***\" [***]"},
        {"secret secret", {"secret"}, "secret secret"},
        {"p@ss;w0rd! was seen", {"p@ss;w0rd!"}, "*** was seen"},
        {"'abcdef' and 'abc'", {"abc", "abcdef"}, "'***' and '***'"},
        {"Server doesn't know user 'sa'", {"sa"}, "Server doesn't know user '***'"},
        {"nothing here", {""}, "nothing here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redact(c.text, c.secrets), c.redacted);
    }
}

} // namespace
