#include "standin/language/SqliteOnlySyntax.h"

#include "standin/language/Collation.h"
#include "standin/language/Confinement.h"
#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <algorithm>
#include <initializer_list>
#include <string>

namespace standin {

namespace {

using Tokens = std::vector<Token>;
using Found = std::optional<SqliteOnlyRefusal>;

Found refusal(std::uint32_t number, std::uint8_t state, std::uint8_t level, std::string text, std::size_t at)
{
    return SqliteOnlyRefusal{{number, state, level, std::move(text)}, at};
}

// SQL Server names a string by its value, anything else as written.
Found syntaxNear(const std::string& near, std::size_t at)
{
    return refusal(102, 1, severity::syntax, "Incorrect syntax near '" + near + "'.", at);
}

// A reserved word is named as such.
Found keywordNear(const Tokens& t, std::size_t at)
{
    return refusal(156, 1, severity::syntax, "Incorrect syntax near the keyword '" + t[at].text + "'.", at);
}

bool isWordOf(const Token& t, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return t.is(w); });
}

bool has(const Tokens& t, std::size_t i) { return i < t.size(); }

// Words that stand between operands or begin a clause, never an operand themselves.
bool isClauseWord(const Token& t)
{
    return isWordOf(t, {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT", "ON", "WHEN", "THEN", "ELSE", "IN", "AS", "BY",
                        "IF", "SET", "VALUES", "HAVING", "CASE", "END", "LIKE", "IS", "BETWEEN", "DISTINCT", "JOIN",
                        "RETURN", "PRINT", "GROUP", "ORDER", "UNION", "EXCEPT", "INTERSECT", "INTO", "ESCAPE", "TOP"});
}

// The token before i ends an operand: a value, a name or a closing parenthesis.
bool afterOperand(const Tokens& t, std::size_t i)
{
    if (i == 0)
        return false;
    const Token& before = t[i - 1];
    if (before.kind == Token::symbol)
        return before.isSymbol(")");
    return before.kind != Token::word || !isClauseWord(before);
}

bool startsOperand(const Tokens& t, std::size_t i)
{
    if (!has(t, i))
        return false;
    if (t[i].kind == Token::symbol)
        return t[i].isSymbol("(") || t[i].isSymbol("-");
    return t[i].kind != Token::word || !isClauseWord(t[i]);
}

// A word on a new line begins a statement unless the line before left an expression open.
bool startsStatement(const Tokens& t, std::size_t i)
{
    if (i == 0 || t[i - 1].isSymbol(";"))
        return true;
    const Token& before = t[i - 1];
    const bool open =
        (before.kind == Token::symbol && !before.isSymbol(")")) || (before.kind == Token::word && isClauseWord(before));
    return t[i].lineStart && !open;
}

// a || b: T-SQL joins with +; its | is the bitwise or, which no second | may follow.
Found concatenation(const Tokens& t, std::size_t i)
{
    return t[i].isSymbol("||") ? syntaxNear("|", i) : std::nullopt;
}

// a == b: T-SQL compares with a single =.
Found doubleEquals(const Tokens& t, std::size_t i)
{
    return t[i].isSymbol("==") ? syntaxNear("=", i) : std::nullopt;
}

// LIMIT n [OFFSET m]: T-SQL has TOP and OFFSET ... FETCH; LIMIT is no keyword of its own.
Found limit(const Tokens& t, std::size_t i)
{
    if (!t[i].is("LIMIT") || !has(t, i + 1))
        return std::nullopt;
    const Token& count = t[i + 1];
    const bool counted = count.kind == Token::number || count.kind == Token::variable || count.isSymbol("(");
    return counted ? syntaxNear(t[i].text, i) : std::nullopt;
}

// X'41', SQLite's blob: T-SQL writes 0x41, and reads X'41' as the name X and a string after it.
Found blobLiteral(const Tokens& t, std::size_t i)
{
    if (!t[i].is("X") || !has(t, i + 1) || t[i + 1].kind != Token::string || t[i + 1].national ||
        t[i].end != t[i + 1].begin)
        return std::nullopt;
    return syntaxNear(t[i + 1].text, i + 1);
}

// INSERT OR REPLACE, UPDATE OR IGNORE: SQLite's conflict resolution.
Found conflictResolution(const Tokens& t, std::size_t i)
{
    return isWordOf(t[i], {"INSERT", "UPDATE"}) && has(t, i + 1) && t[i + 1].is("OR") ? keywordNear(t, i + 1)
                                                                                       : std::nullopt;
}

// REPLACE INTO t: SQLite's statement; T-SQL's REPLACE is a function.
Found replaceStatement(const Tokens& t, std::size_t i)
{
    return startsStatement(t, i) && t[i].is("REPLACE") && has(t, i + 1) && t[i + 1].is("INTO") ? keywordNear(t, i + 1)
                                                                                              : std::nullopt;
}

// INSERT ... ON CONFLICT DO, UNIQUE ON CONFLICT IGNORE: SQLite's upsert and conflict clauses (not a
// join's ON conflict.id, a table named so).
Found upsert(const Tokens& t, std::size_t i)
{
    if (!t[i].is("ON") || !has(t, i + 2) || !t[i + 1].is("CONFLICT"))
        return std::nullopt;
    const Token& then = t[i + 2];
    const bool clause = then.isSymbol("(") || isWordOf(then, {"DO", "ROLLBACK", "ABORT", "FAIL", "IGNORE", "REPLACE"});
    return clause ? keywordNear(t, i) : std::nullopt;
}

// ... RETURNING a: SQLite's; T-SQL has OUTPUT.
Found returning(const Tokens& t, std::size_t i)
{
    const bool returned = has(t, i + 1) && (t[i + 1].isSymbol("*") || startsOperand(t, i + 1));
    return t[i].is("RETURNING") && afterOperand(t, i) && returned ? syntaxNear(t[i].text, i) : std::nullopt;
}

// COLLATE NOCASE, BINARY, RTRIM and this server's own: every collation of SQL Server's has an
// underscore in its name (Latin1_General_CI_AS, SQL_Latin1_General_CP1_CI_AS, DATABASE_DEFAULT).
Found foreignCollation(const Tokens& t, std::size_t i)
{
    if (!t[i].is("COLLATE") || !has(t, i + 1) || !t[i + 1].isName())
        return std::nullopt;
    const std::string& name = t[i + 1].text;
    const bool ours = text::equalsIgnoringCase(name, collationName) || text::equalsIgnoringCase(name, orderCollationName);
    if (name.find('_') != std::string::npos && !ours)
        return std::nullopt;
    return refusal(448, 1, severity::user, "Invalid collation '" + name + "'.", i + 1);
}

// CREATE TEMP TABLE, CREATE VIRTUAL TABLE: T-SQL has no such objects (#t is its temporary table).
Found objectKind(const Tokens& t, std::size_t i)
{
    if (!t[i].is("CREATE") || !has(t, i + 1) || !isWordOf(t[i + 1], {"TEMP", "TEMPORARY", "VIRTUAL"}))
        return std::nullopt;
    return refusal(343, 1, severity::syntax,
                   "Unknown object type '" + t[i + 1].text + "' used in a CREATE, DROP, or ALTER statement.", i + 1);
}

// CREATE TABLE IF NOT EXISTS, CREATE INDEX IF NOT EXISTS: T-SQL has IF EXISTS only for DROP.
Found createIfNotExists(const Tokens& t, std::size_t i)
{
    if (!t[i].is("CREATE"))
        return std::nullopt;
    std::size_t k = i + 1;
    if (has(t, k) && t[k].is("UNIQUE"))
        ++k;
    if (has(t, k + 1) && isWordOf(t[k], {"TABLE", "INDEX", "VIEW", "TRIGGER"}) && t[k + 1].is("IF"))
        return keywordNear(t, k + 1);
    return std::nullopt;
}

std::size_t closingParenthesis(const Tokens& t, std::size_t open)
{
    int depth = 0;
    for (std::size_t k = open; k < t.size(); ++k) {
        depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
        if (depth == 0)
            return k;
    }
    return t.size();
}

// The column definitions of CREATE TABLE t (...): a column without a type (SQLite takes any), and
// SQLite's table options after the list (WITHOUT ROWID, STRICT); CREATE TABLE t AS SELECT, which
// T-SQL writes SELECT ... INTO t.
Found tableDefinition(const Tokens& t, std::size_t i)
{
    if (!t[i].is("CREATE") || !has(t, i + 1) || !t[i + 1].is("TABLE"))
        return std::nullopt;
    std::size_t open = i + 2;
    while (has(t, open) && (t[open].isName() || t[open].isSymbol(".")) && !t[open].is("AS"))
        ++open;
    if (has(t, open) && t[open].is("AS"))
        return keywordNear(t, open);
    if (!has(t, open) || !t[open].isSymbol("("))
        return std::nullopt;
    const std::size_t close = closingParenthesis(t, open);
    for (std::size_t item = open + 1; item < close;) {
        const bool constraint =
            isWordOf(t[item], {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "INDEX", "PERIOD"});
        const bool untyped = item + 1 >= close || t[item + 1].isSymbol(",") ||
                             isWordOf(t[item + 1], {"PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK", "DEFAULT", "REFERENCES",
                                                  "CONSTRAINT", "COLLATE", "IDENTITY", "GENERATED"});
        // A timestamp column alone may go without its name, which is then timestamp.
        const bool timestamp = t[item].is("TIMESTAMP") && item + 1 >= close;
        if (!constraint && !timestamp && t[item].isName() && untyped)
            return refusal(173, 1, severity::syntax,
                           "The definition for column '" + t[item].text + "' must include a data type.", item);
        int depth = 0;
        for (; item < close; ++item) {
            depth += t[item].isSymbol("(") ? 1 : t[item].isSymbol(")") ? -1 : 0;
            if (depth == 0 && t[item].isSymbol(","))
                break;
        }
        ++item;
    }
    if (has(t, close + 1) && isWordOf(t[close + 1], {"WITHOUT", "STRICT"}))
        return syntaxNear(t[close + 1].text, close + 1);
    return std::nullopt;
}

// id INTEGER PRIMARY KEY AUTOINCREMENT: T-SQL numbers rows with IDENTITY.
Found autoincrement(const Tokens& t, std::size_t i)
{
    return t[i].is("AUTOINCREMENT") && i > 0 && isWordOf(t[i - 1], {"KEY", "ASC", "DESC"}) ? syntaxNear(t[i].text, i)
                                                                                         : std::nullopt;
}

// rowid, _rowid_: the row number every SQLite table has and no SQL Server table does.
Found rowid(const Tokens& t, std::size_t i)
{
    if (!t[i].isName() || !(text::equalsIgnoringCase(t[i].text, "rowid") || text::equalsIgnoringCase(t[i].text, "_rowid_")))
        return std::nullopt;
    if ((has(t, i + 1) && t[i + 1].isSymbol("(")) || (i > 0 && t[i - 1].is("AS")))
        return std::nullopt;
    return refusal(207, 1, severity::user, "Invalid column name '" + t[i].text + "'.", i);
}

// SQLite's functions that T-SQL has not (it has SUBSTRING, CHARINDEX, ISNULL, LEN, STRING_AGG, ...).
// The types that take a length or a precision (time(7)) are none of them.
Found sqliteFunction(const Tokens& t, std::size_t i)
{
    static const char* const functions[] = {
        "substr",   "instr",         "printf",       "typeof",    "ifnull",      "group_concat", "total",
        "hex",      "quote",         "random",       "randomblob", "zeroblob",   "glob",         "likelihood",
        "likely",   "unlikely",      "changes",      "total_changes", "last_insert_rowid", "length", "julianday",
        "strftime", "unixepoch",     "ceil",         "pow",       "ln",          "log2",         "mod",
        "trunc",    "atan2",         "nth_value",    "json_extract", "json_each", "json_tree",   "json_valid"};
    if (!t[i].isName() || !has(t, i + 1) || !t[i + 1].isSymbol("(") || (i > 0 && t[i - 1].isSymbol(".")))
        return std::nullopt;
    // A table of that name with its columns after it: INSERT INTO total (a), CREATE INDEX x ON total (a).
    if (i > 0 && (isWordOf(t[i - 1], {"INTO", "TABLE", "REFERENCES", "UPDATE", "VIEW"}) ||
                  (t[i - 1].is("ON") && i >= 3 && t[i - 3].is("INDEX"))))
        return std::nullopt;
    const bool sqlites = std::any_of(std::begin(functions), std::end(functions),
                                     [&](const char* f) { return text::equalsIgnoringCase(t[i].text, f); });
    if (!sqlites)
        return std::nullopt;
    // In FROM it would be a table-valued function (json_each), an object SQL Server does not find.
    if (i > 0 && (t[i - 1].is("FROM") || t[i - 1].is("JOIN")))
        return refusal(208, 1, severity::user, "Invalid object name '" + t[i].text + "'.", i);
    return refusal(195, 10, severity::syntax, "'" + t[i].text + "' is not a recognized built-in function name.", i);
}

// max(a, b), min(a, b): SQLite's scalar forms; T-SQL's MAX and MIN take one argument (GREATEST
// and LEAST take several).
Found scalarExtreme(const Tokens& t, std::size_t i)
{
    if (!isWordOf(t[i], {"MAX", "MIN"}) || !has(t, i + 1) || !t[i + 1].isSymbol("(") || (i > 0 && t[i - 1].isSymbol(".")))
        return std::nullopt;
    const std::size_t close = closingParenthesis(t, i + 1);
    int depth = 0;
    for (std::size_t k = i + 1; k < close; ++k) {
        depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
        if (depth == 1 && t[k].isSymbol(","))
            return refusal(174, 1, severity::syntax,
                           "The " + text::lowerAscii(t[i].text) + " function requires 1 argument(s).", i);
    }
    return std::nullopt;
}

// a GLOB b, a REGEXP b, a MATCH b: SQLite's matching; T-SQL has LIKE alone, and reads the word as
// the end of a condition it cannot use.
Found matchOperator(const Tokens& t, std::size_t i)
{
    if (!isWordOf(t[i], {"GLOB", "REGEXP", "MATCH"}) || !startsOperand(t, i + 1))
        return std::nullopt;
    if (i > 1 && t[i - 1].is("NOT") && afterOperand(t, i - 1))
        return syntaxNear(t[i].text, i);
    if (!afterOperand(t, i))
        return std::nullopt;
    return refusal(4145, 1, severity::syntax,
                   "An expression of non-boolean type specified in a context where a condition is expected, near '" +
                       t[i].text + "'.",
                   i);
}

// a IS 1, a IS NOT 'x': SQLite's IS compares any two values; T-SQL's tests for NULL (or compares
// with IS [NOT] DISTINCT FROM).
Found isValue(const Tokens& t, std::size_t i)
{
    if (!t[i].is("IS"))
        return std::nullopt;
    std::size_t k = i + 1;
    if (has(t, k) && t[k].is("NOT"))
        ++k;
    if (!has(t, k) || t[k].is("NULL") || t[k].is("DISTINCT"))
        return std::nullopt;
    return syntaxNear(t[k].text, k);
}

// `name`: SQLite's backquoted names; T-SQL quotes names with [] or "".
Found backquote(const Tokens& t, std::size_t i)
{
    return t[i].isSymbol("`") ? syntaxNear("`", i) : std::nullopt;
}

// ? and ?1: SQLite's parameters, which it would bind to NULL; T-SQL's are named (@p).
Found questionMark(const Tokens& t, std::size_t i)
{
    return t[i].isSymbol("?") ? syntaxNear("?", i) : std::nullopt;
}

// a -> '$.x', a ->> '$.x': SQLite's JSON operators.
Found jsonArrow(const Tokens& t, std::size_t i)
{
    return t[i].isSymbol("-") && has(t, i + 1) && t[i + 1].isSymbol(">") && t[i].end == t[i + 1].begin
               ? syntaxNear(">", i + 1)
               : std::nullopt;
}

// PRAGMA, ATTACH, VACUUM, ...: SQLite's own statements, refused before anything of the batch runs;
// SAVEPOINT and RELEASE, SQLite's nested transactions (T-SQL has SAVE TRANSACTION).
Found sqliteStatement(const Tokens& t, std::size_t i)
{
    if (t[i].kind != Token::word || !startsStatement(t, i))
        return std::nullopt;
    return isFileStatement(t[i].text) || isWordOf(t[i], {"SAVEPOINT", "RELEASE"}) ? syntaxNear(t[i].text, i)
                                                                                   : std::nullopt;
}

// END [TRANSACTION]: SQLite's COMMIT; T-SQL's END closes a BEGIN or a CASE.
Found endTransaction(const Tokens& t, std::size_t i)
{
    if (!t[i].is("END"))
        return std::nullopt;
    const bool transaction = has(t, i + 1) && (t[i + 1].is("TRANSACTION") || t[i + 1].is("TRAN"));
    const bool alone = (i == 0 || t[i - 1].isSymbol(";")) && (!has(t, i + 1) || t[i + 1].isSymbol(";"));
    return transaction || alone ? keywordNear(t, i) : std::nullopt;
}

using Refusal = Found (*)(const Tokens&, std::size_t);

// One entry for each construct, in no particular order: at most one matches at a token.
const Refusal refusals[] = {
    concatenation, doubleEquals,  limit,        blobLiteral,  conflictResolution, replaceStatement,
    upsert,        returning,     foreignCollation, objectKind, createIfNotExists, tableDefinition,
    autoincrement, rowid,         sqliteFunction, scalarExtreme, matchOperator,    isValue,  backquote,
    questionMark,  jsonArrow,     sqliteStatement, endTransaction,
};

} // namespace

std::optional<SqliteOnlyRefusal> sqliteOnlySyntaxAt(const std::vector<Token>& tokens, std::size_t i)
{
    for (const Refusal refuse : refusals)
        if (auto found = refuse(tokens, i))
            return found;
    return std::nullopt;
}

} // namespace standin
