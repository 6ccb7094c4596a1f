#include "standin/language/BatchSplitter.h"

#include "standin/language/Confinement.h"
#include "standin/language/SqliteOnlySyntax.h"
#include "standin/language/SystemVariables.h"
#include "standin/wire/Reply.h"
#include "standin/wire/Wire.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace standin {

namespace {

constexpr std::size_t largestPrecision = 38;

ServerError syntaxError(const std::string& near)
{
    return {102, 1, severity::syntax, "Incorrect syntax near '" + near + "'."};
}

// Words that begin a statement of their own even where no ";" ends the one before.
bool beginsStatement(const std::vector<Token>& tokens, std::size_t i)
{
    static const char* const words[] = {"USE",    "COMMIT", "ROLLBACK", "IF",     "EXEC",  "EXECUTE",
                                        "SET",    "SELECT", "INSERT",   "UPDATE", "DELETE", "CREATE",
                                        "DROP",   "ALTER",  "PRINT",    "DECLARE", "WITH"};
    const Token& t = tokens[i];
    if (std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.is(w); }))
        return true;
    return t.is("BEGIN") && i + 1 < tokens.size() && (tokens[i + 1].is("TRAN") || tokens[i + 1].is("TRANSACTION"));
}

std::size_t simpleEnd(const std::vector<Token>& tokens, std::size_t from)
{
    std::size_t i = from + 1;
    while (i < tokens.size() && !tokens[i].isSymbol(";") && !tokens[i].lineStart && !beginsStatement(tokens, i))
        ++i;
    return i;
}

// SET @variable = expression ends where a simple statement does, except inside parentheses, where
// the expression may hold a query.
std::size_t assignmentEnd(const std::vector<Token>& tokens, std::size_t from)
{
    int depth = 0;
    std::size_t i = from + 1;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (depth == 0 && i > from + 1 && (t.isSymbol(";") || t.lineStart || beginsStatement(tokens, i)))
            break;
        depth += t.isSymbol("(") ? 1 : t.isSymbol(")") ? -1 : 0;
    }
    return i;
}

// Where a statement for SQLite ends: a ";", or a word on a new line that starts a statement, except
// where the statement goes on (an UPDATE with its SET, an INSERT with the SELECT or VALUES that feed
// it, a CREATE ... AS with its SELECT, a WITH with its main query).
std::size_t queryEnd(const std::vector<Token>& tokens, std::size_t from)
{
    const Token& first = tokens[from];
    bool updateWithoutSet = first.is("UPDATE");
    bool insertWithoutValues = first.is("INSERT");
    int depth = 0;
    std::size_t i = from + 1;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        depth += t.isSymbol("(") ? 1 : t.isSymbol(")") ? -1 : 0;
        if (depth > 0)
            continue;
        if (t.isSymbol(";"))
            break;
        const bool selectWord = t.is("SELECT") || t.is("WITH");
        if (!t.lineStart) {
            updateWithoutSet = updateWithoutSet && !t.is("SET");
            insertWithoutValues = insertWithoutValues && !t.is("VALUES") && !selectWord;
            continue;
        }
        if (t.is("SET") && updateWithoutSet) {
            updateWithoutSet = false;
        } else if (selectWord && (insertWithoutValues || first.is("WITH") || tokens[i - 1].is("AS"))) {
            insertWithoutValues = false;
        } else if (t.is("VALUES") && insertWithoutValues) {
            insertWithoutValues = false;
        } else if (beginsStatement(tokens, i)) {
            break;
        }
    }
    return i;
}

std::size_t transactionWordEnd(const std::vector<Token>& tokens, std::size_t from)
{
    std::size_t end = from + 1;
    if (end < tokens.size() && (tokens[end].is("TRAN") || tokens[end].is("TRANSACTION") || tokens[end].is("WORK"))) {
        ++end;
        if (end < tokens.size() && tokens[end].isName() && !beginsStatement(tokens, end) && !tokens[end].is("BEGIN") &&
            !tokens[end].lineStart)
            ++end;
    }
    return end;
}

// The arguments run up to a ";" or a word that starts a statement, unless that word stands as an
// argument's value.
std::size_t execEnd(const std::vector<Token>& tokens, std::size_t from)
{
    std::size_t end = from + 1;
    while (end < tokens.size() && !tokens[end].isSymbol(";") &&
           !(beginsStatement(tokens, end) && !tokens[end - 1].isSymbol("=") && !tokens[end - 1].isSymbol(",")))
        ++end;
    return end;
}

// An ALTER DATABASE may go on over several lines, up to a ";" or a word that starts a statement.
std::size_t alterDatabaseEnd(const std::vector<Token>& tokens, std::size_t from)
{
    std::size_t end = from + 2;
    while (end < tokens.size() && !tokens[end].isSymbol(";") && !beginsStatement(tokens, end))
        ++end;
    return end;
}

Statement nextStatement(const std::vector<Token>& tokens, std::size_t i)
{
    using Kind = Statement::Kind;
    const Token& first = tokens[i];
    if (first.is("BEGIN"))
        return {Kind::beginTransaction, i, transactionWordEnd(tokens, i), {}};
    if (first.is("COMMIT"))
        return {Kind::commit, i, transactionWordEnd(tokens, i), {}};
    if (first.is("ROLLBACK"))
        return {Kind::rollback, i, transactionWordEnd(tokens, i), {}};
    if (first.is("SET"))
        return {Kind::set, i,
                i + 1 < tokens.size() && tokens[i + 1].kind == Token::variable ? assignmentEnd(tokens, i) : simpleEnd(tokens, i), {}};
    if (first.is("USE"))
        return {Kind::use, i, std::min(i + 2, tokens.size()), {}};
    if (first.is("EXEC") || first.is("EXECUTE"))
        return {Kind::exec, i, execEnd(tokens, i), {}};
    if (first.is("ALTER") && i + 1 < tokens.size() && tokens[i + 1].is("DATABASE"))
        return {Kind::alterDatabase, i, alterDatabaseEnd(tokens, i), {}};
    return {Kind::sqlite, i, queryEnd(tokens, i), {}};
}

bool isComparison(const Token& t)
{
    static const char* const comparisons[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
    return t.kind == Token::symbol &&
           std::any_of(std::begin(comparisons), std::end(comparisons), [&](const char* c) { return t.text == c; });
}

// A number as T-SQL writes it: digits with at most one point, or a float with an exponent.
bool wellFormedNumber(const std::string& text)
{
    const auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return std::all_of(text.begin() + 2, text.end(), hexDigit);
    std::size_t i = 0, digits = 0;
    bool point = false;
    for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == '.' && !point)); ++i) {
        point = point || text[i] == '.';
        digits += text[i] != '.';
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const std::size_t exponentStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return digits > 0 && i == text.size() && i > exponentStart;
    }
    return digits > 0 && i == text.size();
}

std::optional<ServerError> tokenError(const Token& t)
{
    if (t.isName()) {
        if (auto start = cutToUnits(t.text, longestName))
            return ServerError{103, 4, severity::syntax,
                               "The identifier that starts with '" + *start + "' is too long. Maximum length is 128."};
    } else if (t.kind == Token::number) {
        if (!wellFormedNumber(t.text))
            return syntaxError(t.text);
        const bool exponent = t.text.find_first_of("eExX") != std::string::npos;
        const auto digits = std::count_if(t.text.begin(), t.text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!exponent && static_cast<std::size_t>(digits) > largestPrecision)
            return ServerError{1007, 1, severity::syntax,
                               "The number '" + t.text +
                                   "' is out of the range for numeric representation (maximum precision 38)."};
    } else if (t.kind == Token::systemVariable && !isSystemVariable(t.text)) {
        return ServerError{137, 2, severity::syntax, "Must declare the scalar variable \"" + t.text + "\"."};
    }
    return std::nullopt;
}

// IF @@VARIABLE <comparison> <number>, the form the drivers send; where it stands, nullopt.
std::optional<Condition> conditionAt(const std::vector<Token>& tokens, std::size_t i)
{
    if (i + 3 < tokens.size() && tokens[i + 1].kind == Token::systemVariable && isComparison(tokens[i + 2]) &&
        tokens[i + 3].kind == Token::number)
        return Condition{tokens[i + 1].text, tokens[i + 2].text, tokens[i + 3].text};
    return std::nullopt;
}

// ALTER DATABASE name MODIFY NAME = name, the one form of ALTER DATABASE this server runs.
std::optional<ServerError> alterDatabaseError(const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    const auto name = [](const Token& t) { return t.isName(); };
    const auto word = [](const char* w) { return [w](const Token& t) { return t.is(w); }; };
    const std::function<bool(const Token&)> form[] = {word("ALTER"), word("DATABASE"), name, word("MODIFY"),
                                                      word("NAME"), [](const Token& t) { return t.isSymbol("="); }, name};
    std::size_t i = from;
    for (const auto& expected : form) {
        if (i >= to)
            return syntaxError(tokens[to - 1].text);
        if (!expected(tokens[i]))
            return syntaxError(tokens[i].text);
        ++i;
    }
    if (i < to)
        return syntaxError(tokens[i].text);
    return std::nullopt;
}

std::optional<ServerError> statementError(const std::vector<Token>& tokens, const Statement& s)
{
    using Kind = Statement::Kind;
    if (s.kind == Kind::beginTransaction && s.to == s.from + 1)
        return syntaxError("BEGIN");
    if (s.kind == Kind::use && (s.to != s.from + 2 || !(tokens[s.from + 1].isName() || tokens[s.from + 1].kind == Token::string)))
        return syntaxError("USE");
    if (s.kind == Kind::alterDatabase)
        return alterDatabaseError(tokens, s.from, s.to);
    return std::nullopt;
}

// SQLite's own tables and functions are not the server's.
std::optional<ServerError> sqliteNameError(const std::vector<Token>& tokens, std::size_t i)
{
    if (!tokens[i].isName() || !isSqliteName(tokens[i].text))
        return std::nullopt;
    if (i + 1 < tokens.size() && tokens[i + 1].isSymbol("("))
        return ServerError{195, 10, severity::syntax, "'" + tokens[i].text + "' is not a recognized built-in function name."};
    return ServerError{208, 1, severity::user, "Invalid object name '" + tokens[i].text + "'."};
}

} // namespace

SplitBatch splitBatch(const std::vector<Token>& tokens)
{
    SplitBatch batch;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (auto error = tokenError(tokens[i]); error || (error = sqliteNameError(tokens, i))) {
            batch.compileError = error;
            batch.compileErrorAt = i;
            return batch;
        } else if (auto refused = sqliteOnlySyntaxAt(tokens, i)) {
            batch.compileError = refused->error;
            batch.compileErrorAt = refused->at;
            return batch;
        }
    std::optional<Condition> pending;
    for (std::size_t i = 0; i < tokens.size();) {
        if (tokens[i].isSymbol(";")) {
            ++i;
            continue;
        }
        if (tokens[i].is("IF")) {
            pending = conditionAt(tokens, i);
            if (!pending || (i + 4 < tokens.size() && tokens[i + 4].is("IF"))) {
                batch.compileError = ServerError{50000, 1, severity::user,
                                                 "This server understands IF only in the form IF @@TRANCOUNT > 0 statement."};
                batch.compileErrorAt = i;
                return batch;
            }
            i += 4;
            continue;
        }
        Statement statement = nextStatement(tokens, i);
        statement.condition = std::exchange(pending, std::nullopt);
        if (auto error = statementError(tokens, statement)) {
            batch.compileError = error;
            batch.compileErrorAt = statement.from;
            return batch;
        }
        batch.statements.push_back(statement);
        i = statement.to;
    }
    if (pending) {
        batch.compileError = syntaxError(tokens.back().text);
        batch.compileErrorAt = tokens.size() - 1;
    }
    return batch;
}

} // namespace standin
