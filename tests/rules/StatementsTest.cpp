#include "rules/Statements.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string tail = ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=CHANGEYEARTOVAL"
                         ";Use Encryption for Data=False;Tag with column collation when possible=False";

TEST(ConnectionStrings, ServerStringHasTheElevenAttributesInOrder)
{
    EXPECT_EQ(rules::serverConnectionString("."),
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
              "Data Source=." + tail);
}

TEST(ConnectionStrings, DatabaseStringNamesTheCatalogAndTheServer)
{
    EXPECT_EQ(rules::databaseConnectionString("Toval1390", "."),
              "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=Toval1390;"
              "Data Source=." + tail);
}

struct QuotingCase {
    const char* value;
    const char* written;
};

class ConnectionValueQuoting : public testing::TestWithParam<QuotingCase> {};

TEST_P(ConnectionValueQuoting, QuotesOnlyWhatWouldChangeTheString)
{
    EXPECT_EQ(rules::quoteConnectionValue(GetParam().value), GetParam().written);
    // The rule holds for both places a value from outside goes.
    EXPECT_NE(rules::databaseConnectionString(GetParam().value, "srv").find(
                  std::string("Initial Catalog=") + GetParam().written + ";Data Source=srv;"),
              std::string::npos);
    EXPECT_NE(rules::serverConnectionString(GetParam().value).find(
                  std::string(";Data Source=") + GetParam().written + ";Use Procedure"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionValueQuoting, testing::Values(
    QuotingCase{".", "."},
    QuotingCase{"SERVER\\SQL2008", "SERVER\\SQL2008"},
    QuotingCase{"Toval 1390", "Toval 1390"},
    QuotingCase{"", ""},
    QuotingCase{"a;Initial Catalog=x", "\"a;Initial Catalog=x\""},
    QuotingCase{"it's", "\"it's\""},
    QuotingCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
    QuotingCase{" lead", "\" lead\""},
    QuotingCase{"trail ", "\"trail \""},
    QuotingCase{"br}ace", "br}ace"},
    QuotingCase{"\xd8\xaa\xd9\x88\xd9\x84", "\xd8\xaa\xd9\x88\xd9\x84"}
));

TEST(SqlLiteral, DoublesSingleQuotes)
{
    EXPECT_EQ(rules::quoteSqlLiteral("%toval%"), "'%toval%'");
    EXPECT_EQ(rules::quoteSqlLiteral("O'Brien''s"), "'O''Brien''''s'");
    EXPECT_EQ(rules::quoteSqlLiteral(""), "''");
}

TEST(Statements, ListingQuery)
{
    EXPECT_EQ(rules::listingQuery(), "SELECT [name] FROM master.dbo.sysdatabases WHERE [NAME] Like '%toval%'");
}

TEST(Statements, DateResetsRunInTheirOrderWithTheYearAsTyped)
{
    const auto resets = rules::dateResetStatements("1391/01/01");
    EXPECT_EQ(resets[0], "update SR set srdat='1391/01/01'");
    EXPECT_EQ(resets[1], "update SK set skdat='1391/01/01'");
    EXPECT_EQ(resets[2], "update buy_title set datefact='1391/01/01'");
    EXPECT_EQ(rules::dateResetStatements("01391/01/01")[0], "update SR set srdat='01391/01/01'");
    EXPECT_EQ(rules::dateResetStatements("x'y")[2], "update buy_title set datefact='x''y'");
}

TEST(Statements, RenameStatement)
{
    EXPECT_EQ(rules::renameStatement("Toval1390", "Toval1391"), "EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391");
}

struct PlainNameCase {
    const char* name;
    bool plain;
};

class PlainName : public testing::TestWithParam<PlainNameCase> {};

TEST_P(PlainName, AcceptsLettersDigitsAndUnderscoresOnly)
{
    EXPECT_EQ(rules::isPlainName(GetParam().name), GetParam().plain) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, PlainName, testing::Values(
    PlainNameCase{"Toval1391b", true},
    PlainNameCase{"Toval_1391", true},
    PlainNameCase{"_x", true},
    PlainNameCase{"Z9", true},
    PlainNameCase{"Toval 1391", false},
    PlainNameCase{"Toval-1391", false},
    PlainNameCase{"1391Toval", false},
    PlainNameCase{"", false},
    PlainNameCase{"Toval$56F", false},
    PlainNameCase{"Toval1390 ", false},
    PlainNameCase{"Toval;DROP", false},
    PlainNameCase{"Toval]x", false},
    PlainNameCase{"\xd8\xaa\xd9\x88\xd9\x84\xd9\x84", false}
));

} // namespace
