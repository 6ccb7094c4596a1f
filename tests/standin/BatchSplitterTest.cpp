// How a batch is split into statements, and what is refused before any of it runs; no server is
// started.

#include "rules/Statements.h"
#include "standin/language/BatchSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = standin::Statement::Kind;

// Each statement as its kind and first word; a condition as "if".
std::vector<std::string> described(const std::string& batch)
{
    const auto tokens = standin::tokenize(batch);
    const auto split = standin::splitBatch(tokens);
    std::vector<std::string> out;
    if (split.compileError)
        out.push_back("error " + std::to_string(split.compileError->number));
    for (const auto& s : split.statements)
        out.push_back((s.condition ? "if " : "") + tokens[s.from].text + " .. " + tokens[s.to - 1].text);
    return out;
}

struct Case {
    const char* batch;
    std::vector<std::string> statements;
};

TEST(BatchSplitter, TellsTheStatementsOfABatchApart)
{
    const Case cases[] = {
        {"update SR set srdat='1391/01/01'\r\nupdate SK set skdat='1391/01/01'",
         {"update .. 1391/01/01", "update .. 1391/01/01"}},
        {"BEGIN TRAN; UPDATE t SET a = 1; COMMIT", {"BEGIN .. TRAN", "UPDATE .. 1", "COMMIT .. COMMIT"}},
        {"IF @@TRANCOUNT > 0 ROLLBACK TRAN", {"if ROLLBACK .. TRAN"}},
        {"UPDATE t\nSET a = 1", {"UPDATE .. 1"}},
        {"INSERT INTO t\nSELECT 1", {"INSERT .. 1"}},
        {"WITH n AS (SELECT 1 AS i)\nSELECT i FROM n", {"WITH .. n"}},
        {"EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391 SELECT 1", {"EXEC .. Toval1391", "SELECT .. 1"}},
        {"SET NOCOUNT ON SELECT 1", {"SET .. ON", "SELECT .. 1"}},
        {"USE master SELECT 1", {"USE .. master", "SELECT .. 1"}},
        {"ALTER DATABASE [a b]\n  MODIFY NAME = [c]\nSELECT 1", {"ALTER .. c", "SELECT .. 1"}},
        {"SELECT 'a;b'; -- SELECT 2\nSELECT [x;y] FROM t", {"SELECT .. a;b", "SELECT .. t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        EXPECT_EQ(described(c.batch), c.statements);
    }
}

// The inputs that once ended the server, and others SQL Server refuses before running anything.
TEST(BatchSplitter, RefusesWhatSqlServerCannotCompile)
{
    const std::string longName(129, 'n');
    const std::pair<std::string, unsigned> cases[] = {
        {"IF @@NOSUCH > 0 SELECT 1", 137},
        {"SELECT @@NOSUCH", 137},
        {"IF @@TRANCOUNT > 1" + std::string(40, '9') + " SELECT 1", 1007},
        {"SELECT 1.2.3", 102},
        {"SELECT 12abc", 102},
        {"IF @@TRANCOUNT > 0", 102},
        {"IF 1 = 1 SELECT 1", 50000},
        {"IF @@TRANCOUNT > 0 IF @@TRANCOUNT > 0 SELECT 1", 50000},
        {"BEGIN", 102},
        {"USE", 102},
        {"SELECT 1; USE [" + longName + "]", 103},
        {"SELECT sqlite_version()", 195},
        {"SELECT * FROM sqlite_master", 208},
        {"ALTER DATABASE a MODIFY NAME = b c", 102},
        {"ALTER DATABASE a MODIFY NAME = 'b'", 102},
        {"ALTER DATABASE a MODIFY NAME b", 102},
        {"ALTER DATABASE a COLLATE Latin1_General_CI_AS", 102},
        {"ALTER DATABASE a MODIFY NAME = [" + longName + "]", 103},
        // SQLite's own syntax, beyond the cases of the answers table.
        {"INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", 156},
        {"DELETE FROM t WHERE a = 1 RETURNING *", 102},
        {"CREATE TABLE t(a int) WITHOUT ROWID", 102},
        {"SELECT a FROM t WHERE b ->> '$.c' = 1", 102},
        {"SELECT a FROM t WHERE b = ?", 102},
        {"SELECT 1\nSAVEPOINT s", 102},
        {"END TRANSACTION", 156},
        {"SELECT 1 FROM t WHERE a NOT REGEXP 'x'", 102},
        {"SELECT min(a, b) FROM t", 174},
    };
    for (const auto& [batch, number] : cases) {
        SCOPED_TRACE(batch);
        const auto split = standin::splitBatch(standin::tokenize(batch));
        ASSERT_TRUE(split.compileError);
        EXPECT_EQ(split.compileError->number, number);
    }
    for (const char* accepted : {"IF @@VERSION > 0 SELECT 1", "IF @@TRANCOUNT < 99999999999999999999 SELECT 5",
                                 "SELECT 0x1F, 1e5, 2.5", "SELECT 1"}) {
        SCOPED_TRACE(accepted);
        EXPECT_FALSE(standin::splitBatch(standin::tokenize(accepted)).compileError);
    }
}

// T-SQL that only looks like SQLite's, and every statement the tool and update-toval send, reach
// SQLite (which the rewriting then gives LIMIT and COLLATE of its own).
TEST(BatchSplitter, RefusesNothingOfTSqlThatLooksLikeSqlites)
{
    std::vector<std::string> accepted{
        "SELECT TOP 1 a FROM t ORDER BY a COLLATE Latin1_General_CI_AS DESC",
        "CREATE TABLE total(id int PRIMARY KEY, name nvarchar(10) NOT NULL, timestamp)",
        "INSERT INTO length (id) VALUES (1)",
        "CREATE INDEX ix ON changes (id)",
        "SELECT t.a FROM t JOIN u conflict ON conflict.id = t.id",
        "SELECT a match, b glob FROM t WHERE a IS NOT NULL AND b IS DISTINCT FROM c",
        "SELECT CASE WHEN a = 1 THEN 2\nEND",
        "SELECT CAST(a AS time(3)), SUBSTRING(b, 1, 2), MAX(c) FROM t",
        "SELECT a FROM t WHERE a | 1 = 1",
        "SELECT RTRIM(p.hostname) AS host FROM master.dbo.sysprocesses p WHERE p.spid <> @@SPID ORDER BY p.spid",
        rules::listingQuery(),
        rules::datesNotOnFirstDayQuery("1405/01/01"),
        rules::renameStatement("Toval1404", "Toval1405b"),
    };
    for (const auto& statement : rules::dateResetStatements("1405/01/01"))
        accepted.push_back(statement);
    for (const auto& batch : accepted) {
        SCOPED_TRACE(batch);
        const auto split = standin::splitBatch(standin::tokenize(batch));
        EXPECT_FALSE(split.compileError) << split.compileError->text;
    }
}

} // namespace
