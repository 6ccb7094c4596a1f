// The T-SQL-to-SQLite rewriting and the collation's order, each case a statement and what SQLite
// is given; no server is started.

#include "standin/catalogue/CatalogViews.h"
#include "standin/language/Collation.h"
#include "standin/language/SqliteDialect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using standin::DialectContext;

std::string rewritten(const std::string& statement)
{
    const auto tokens = standin::tokenize(statement);
    DialectContext context{statement, "Toval1390", {}, standin::catalogViewAt, {}};
    context.facts.transactionCount = 2;
    return standin::toSqlite(tokens, 0, tokens.size(), context).sql;
}

struct Case {
    const char* tsql;
    const char* sqlite;
};

const Case cases[] = {
    {"SELECT TOP 2 srdat FROM SR ORDER BY id", "SELECT  srdat FROM SR ORDER BY id COLLATE SERVER_CI_AS_ORDER LIMIT 2"},
    {"SELECT name FROM t WHERE name = 'ali'", "SELECT name FROM t WHERE name = 'ali' COLLATE SERVER_CI_AS"},
    {"SELECT a FROM t WHERE a IN ('x', 'y')", "SELECT a FROM t WHERE a COLLATE SERVER_CI_AS IN ('x', 'y')"},
    {"SELECT a FROM t ORDER BY a DESC, b", "SELECT a FROM t ORDER BY a COLLATE SERVER_CI_AS_ORDER DESC, b COLLATE SERVER_CI_AS_ORDER"},
    {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1",
     "SELECT a, COUNT(*) AS \"\" FROM t GROUP BY a COLLATE SERVER_CI_AS HAVING COUNT(*) > 1 COLLATE SERVER_CI_AS"},
    {"SELECT DISTINCT name FROM t", "SELECT DISTINCT name COLLATE SERVER_CI_AS AS \"name\" FROM t"},
    {"SELECT DISTINCT t.name, x AS y FROM t", "SELECT DISTINCT t.name COLLATE SERVER_CI_AS AS \"name\", x COLLATE SERVER_CI_AS AS y FROM t"},
    {"SELECT COUNT(DISTINCT name) FROM t", "SELECT COUNT(DISTINCT name COLLATE SERVER_CI_AS) AS \"\" FROM t"},
    {"SELECT a / b FROM t", "SELECT a / tds_divisor(b) AS \"\" FROM t"},
    {"SELECT 10 % (a - 1) FROM t", "SELECT 10 % tds_divisor((a - 1)) AS \"\" FROM t"},
    {"SELECT CAST('abc' AS int)", "SELECT tds_cast_int('abc', 'varchar' ) AS \"\""},
    {"SELECT CAST(N'7' AS bigint)", "SELECT tds_cast_int('7', 'nvarchar' ) AS \"\""},
    {"SELECT CAST(a AS TEXT) FROM t", "SELECT CAST(a AS TEXT) AS \"\" FROM t"},
    {"SELECT a / CAST(b AS int) FROM t", "SELECT a / tds_divisor( tds_cast_int(b, 'nvarchar' )) AS \"\" FROM t"},
    {"SELECT CAST(a AS varchar(4)) FROM t", "SELECT tds_cast_text(a, 4, 0, 0 ) AS \"\" FROM t"},
    {"SELECT CONVERT(int, a), CONVERT(nchar, 'x', 0) FROM t",
     "SELECT tds_cast_int(  a, 'nvarchar') AS \"\", tds_cast_text(  'x', 30, 1, 1 ) AS \"\" FROM t"},
    {"SELECT CONVERT(datetime, a, 120) FROM t", "SELECT tds_convert(  a, 'datetime', 'nvarchar' ) AS \"\" FROM t"},
    {"SELECT CAST('1.5' AS decimal(18, 4)), CAST(a AS varbinary)",
     "SELECT tds_convert('1.5', 'decimal(18,4)', 'varchar' ) AS \"\", tds_convert(a, 'varbinary(30)', 'nvarchar' ) AS \"\""},
    {"SELECT 0x0001FEF, 0x, CURRENT_TIMESTAMP", "SELECT X'00001FEF' AS \"\", X'' AS \"\", getdate() AS \"\""},
    {"SELECT CAST('a' + b AS varchar(3)), CONVERT(int, '1' + b) FROM t",
     "SELECT tds_cast_text(tds_add('a'  , b, 'varchar', 'nvarchar'), 3, 0, 0 ) AS \"\", "
     "tds_cast_int(  tds_add('1'  , b, 'varchar', 'nvarchar'), 'nvarchar') AS \"\" FROM t"},
    {"SELECT 'a' + b + N'c' FROM t",
     "SELECT tds_add(tds_add('a'  , b, 'varchar', 'nvarchar')  , 'c', 'nvarchar', 'nvarchar') AS \"\" FROM t"},
    {"SELECT t.a + f(b) FROM t", "SELECT tds_add(t.a  , f(b), 'nvarchar', 'nvarchar') AS \"\" FROM t"},
    {"SELECT -a + 1, a * b + 1, a + b * 2, a + b - 1 FROM t", "SELECT -a + 1 AS \"\", a * b + 1 AS \"\", a + b * 2 AS \"\", a + b - 1 AS \"\" FROM t"},
    {"SELECT +1, a FROM t WHERE (a + 1) > 2",
     "SELECT +1 AS \"\", a FROM t WHERE (tds_add(a  , 1, 'nvarchar', 'nvarchar')) > 2 COLLATE SERVER_CI_AS"},
    {"SELECT name FROM master.dbo.sysdatabases", "SELECT name FROM temp.sysdatabases"},
    {"SELECT name FROM sys.databases", "SELECT name FROM temp.sys_databases"},
    {"SELECT * FROM Toval1390.dbo.SR", "SELECT * FROM SR"},
    {"SELECT * FROM Toval1390..SR", "SELECT * FROM SR"},
    {"SELECT * FROM dbo.[SR]", "SELECT * FROM \"SR\""},
    {"SELECT @@TRANCOUNT, @@NOSUCH", "SELECT 2 AS \"\", NULL AS \"\""},
    {"SELECT DB_NAME()", "SELECT ('Toval1390') AS \"\""},
    {"SELECT 'it''s'", "SELECT 'it''s' AS \"\""},
    {"CREATE VIEW v AS SELECT a FROM t WHERE a = 'x' ORDER BY a", "CREATE VIEW v AS SELECT a FROM t WHERE a = 'x' ORDER BY a"},
    // MAX and MIN under the collation; a selected one is unnamed, as any expression.
    {"SELECT MAX(w), MIN(w) FROM t",
     "SELECT MAX(w COLLATE SERVER_CI_AS) AS \"\", MIN(w COLLATE SERVER_CI_AS) AS \"\" FROM t"},
    {"SELECT g, MAX(w) m FROM t GROUP BY g", "SELECT g, MAX(w COLLATE SERVER_CI_AS) m FROM t GROUP BY g COLLATE SERVER_CI_AS"},
    {"SELECT TOP 1 MIN(w) AS m FROM t", "SELECT  MIN(w COLLATE SERVER_CI_AS) AS m FROM t LIMIT 1"},
    {"SELECT MAX(DISTINCT w) FROM t", "SELECT MAX(DISTINCT w COLLATE SERVER_CI_AS) AS \"\" FROM t"},
    {"SELECT MAX(w) OVER (PARTITION BY g) FROM t",
     "SELECT MAX(w COLLATE SERVER_CI_AS) OVER (PARTITION BY g) AS \"\" FROM t"},
    {"SELECT a FROM t WHERE a = (SELECT MAX(b) FROM t) AND f(MIN(c)) > 0",
     "SELECT a FROM t WHERE a = (SELECT MAX(b COLLATE SERVER_CI_AS) FROM t) AND f(MIN(c COLLATE SERVER_CI_AS)) > 0 COLLATE SERVER_CI_AS"},
    {"SELECT COUNT(*) FROM t WHERE 'x' IN (MAX(a), 'y')",
     "SELECT COUNT(*) AS \"\" FROM t WHERE 'x' COLLATE SERVER_CI_AS IN (MAX(a COLLATE SERVER_CI_AS), 'y')"},
    {"CREATE VIEW v AS SELECT MAX(w) FROM t", "CREATE VIEW v AS SELECT MAX(w) FROM t"},
    {"SELECT a FROM t WHERE a IS NOT DISTINCT FROM 'x'", "SELECT a FROM t WHERE a IS NOT DISTINCT FROM 'x' COLLATE SERVER_CI_AS"},
    // An expression without an alias is left unnamed, as SQL Server sends it; DISTINCT names only columns.
    {"SELECT DISTINCT 1, a + 1, NULL, t.b FROM t",
     "SELECT DISTINCT 1 COLLATE SERVER_CI_AS AS \"\", tds_add(a  , 1, 'nvarchar', 'nvarchar') COLLATE SERVER_CI_AS AS \"\", "
     "NULL COLLATE SERVER_CI_AS AS \"\", t.b COLLATE SERVER_CI_AS AS \"b\" FROM t"},
    {"WITH c AS (SELECT 1 + 1 AS x) SELECT x, x * 2 FROM c",
     "WITH c AS (SELECT tds_add(1  , 1, 'nvarchar', 'nvarchar') AS x) SELECT x, x * 2 AS \"\" FROM c"},
    {"SELECT TOP (1) a AS [b c], a d, a 'e', f = a, CASE WHEN a = 1 THEN 2 END FROM t",
     "SELECT  a AS \"b c\", a d, a 'e',  a AS \"f\", CASE WHEN a = 1 COLLATE SERVER_CI_AS THEN 2 END AS \"\" FROM t LIMIT 1"},
    {"SELECT DATALENGTH('a'), DATALENGTH(N'a')", "SELECT DATALENGTH('a', 'varchar') AS \"\", DATALENGTH('a') AS \"\""},
};

TEST(Dialect, EachStatementAsSqliteIsGivenIt)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tsql);
        EXPECT_EQ(rewritten(c.tsql), c.sqlite);
    }
}

TEST(Dialect, CatalogViewsAreNamedForTheRefresh)
{
    const std::string statement = "SELECT name FROM master..sysdatabases WHERE name LIKE 'toval%'";
    const auto tokens = standin::tokenize(statement);
    const auto query = standin::toSqlite(tokens, 0, tokens.size(), {statement, "master", {}, standin::catalogViewAt, {}});
    ASSERT_EQ(query.views.size(), 1u);
    EXPECT_EQ(query.views.front(), "temp.sysdatabases");
}

// SQL Server's default collation: letters first, then accents, then (for the order alone) lower
// case before upper; trailing blanks never count.
TEST(Collation, OrdersAsTheServersDefaultCollation)
{
    std::vector<std::string> words{"Z", "b", "é", "A", "e", "B", "a"};
    std::sort(words.begin(), words.end(), [](const std::string& x, const std::string& y) { return standin::orderText(x, y) < 0; });
    EXPECT_EQ(words, (std::vector<std::string>{"a", "A", "b", "B", "e", "é", "Z"}));

    struct Pair {
        const char* a;
        const char* b;
        int compared;
    };
    const Pair pairs[] = {{"Ali", "ALI  ", 0}, {"ali", "Ali", 0}, {"e", "é", -1}, {"é", "f", -1},
                          {"Sara", "Sára", -1}, {"Toval1404", "toval1404 ", 0}, {"ab", "abc", -1}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        const int compared = standin::compareText(p.a, p.b);
        EXPECT_EQ((compared > 0) - (compared < 0), p.compared);
    }
}

} // namespace
