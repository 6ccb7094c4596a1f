// sp_executesql, by RPC and by EXEC in a batch, and SET @variable = expression: the parts of the
// batch handler that give a batch its parameters.

#include "standin/catalogue/CatalogViews.h"
#include "standin/language/SqliteDialect.h"
#include "standin/sessions/BatchHandler.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <cstdlib>

namespace standin {

namespace {

bool isUnicodeText(const RpcParameter& parameter)
{
    return parameter.type.type == tdsType::nVarChar || parameter.type.type == tdsType::nChar ||
           parameter.type.type == tdsType::nText;
}

ServerError expectsUnicode(const std::string& parameter)
{
    return {214, 2, severity::user, "Procedure expects parameter '" + parameter + "' of type 'ntext/nchar/nvarchar'."};
}

ServerError syntaxError(const std::string& near)
{
    return {102, 1, severity::syntax, "Incorrect syntax near '" + near + "'."};
}

// Frees a prepared statement however its run ends.
struct Prepared {
    sqlite3_stmt* statement = nullptr;
    ~Prepared() { sqlite3_finalize(statement); }
};

// The state the batch handler keeps of the batch it runs, kept aside while sp_executesql runs
// another inside it.
struct RunningBatch {
    std::string text;
    std::vector<Token> tokens;
    std::string statementWord;
    Statement current;
    std::set<std::string> readWithoutLocks;
    Variables* variables;
};

} // namespace

bool BatchHandler::declareParameters(const std::string& statement, const std::string& declarations,
                                     const std::vector<DeclaredParameter>& declared,
                                     const std::vector<RpcParameter>& parameters, std::size_t firstValue,
                                     Variables& variables)
{
    for (std::size_t d = 0; d < declared.size(); ++d) {
        const RpcParameter* given = nullptr;
        for (std::size_t i = firstValue; i < parameters.size() && !given; ++i) {
            const RpcParameter& parameter = parameters[i];
            const bool named = !parameter.name.empty();
            if ((named && text::equalsIgnoringCase(parameter.name, declared[d].name)) || (!named && i - firstValue == d))
                given = &parameter;
        }
        if (!given || (given->status & parameterStatus::defaultValue)) {
            reply_.error(8178, 1, severity::user,
                         "The parameterized query '(" + declarations + ")" + statement + "' expects the parameter '" +
                             declared[d].name + "', which was not supplied.");
            return false;
        }
        const auto converted = convertToParameterType(given->value, declared[d].type);
        if (const auto* error = std::get_if<ServerError>(&converted)) {
            reply_.error(error->number, error->state, error->level, error->text);
            return false;
        }
        variables.declare(declared[d].name, declared[d].type, std::get<WireValue>(converted));
    }
    return true;
}

BatchHandler::Outcome BatchHandler::executeSql(const std::vector<RpcParameter>& parameters)
{
    const auto refuse = [&](const ServerError& error) {
        reply_.error(error.number, error.state, error.level, error.text);
        endProcedureCall(reply_, true, {});
        return Outcome::failed;
    };
    if (parameters.empty() || !isUnicodeText(parameters[0]) || parameters[0].value.kind == WireValue::Kind::null)
        return refuse(expectsUnicode("@statement"));
    const std::string& statement = parameters[0].value.bytes;
    const bool declares = parameters.size() > 1 &&
                          (parameters[1].name.empty() || text::equalsIgnoringCase(parameters[1].name, "@params"));
    if (declares && !isUnicodeText(parameters[1]))
        return refuse(expectsUnicode("@params"));
    const std::string declarations = declares ? parameters[1].value.bytes : std::string();
    const auto declared = readParameterDeclarations(declarations);
    if (const auto* error = std::get_if<ServerError>(&declared))
        return refuse(*error);
    const auto& declaredParameters = std::get<std::vector<DeclaredParameter>>(declared);
    const std::size_t firstValue = declares ? 2 : 1;
    Variables variables;
    if (!declareParameters(statement, declarations, declaredParameters, parameters, firstValue, variables)) {
        endProcedureCall(reply_, true, {});
        return Outcome::failed;
    }
    RunningBatch outer{text_, tokens_, statementWord_, current_, readWithoutLocks_, variables_};
    const bool wasInProcedure = reply_.setInProcedure(true);
    const Outcome outcome = run(statement, &variables);
    reply_.setInProcedure(wasInProcedure);
    text_ = std::move(outer.text);
    tokens_ = std::move(outer.tokens);
    statementWord_ = std::move(outer.statementWord);
    current_ = outer.current;
    readWithoutLocks_ = std::move(outer.readWithoutLocks);
    variables_ = outer.variables;
    if (outcome == Outcome::cancelled || outcome == Outcome::gone)
        return outcome;
    endProcedureCall(reply_, outcome != Outcome::ok, outputsOf(parameters, firstValue, declaredParameters, variables));
    return outcome;
}

bool BatchHandler::callsExecuteSql(const Statement& statement) const
{
    std::string last;
    for (std::size_t i = statement.from + 1; i < statement.to && (tokens_[i].isName() || tokens_[i].isSymbol(".")); ++i)
        last = tokens_[i].isName() ? tokens_[i].text : std::string();
    return text::equalsIgnoringCase(last, "sp_executesql");
}

// EXEC sp_executesql N'statement' [, N'declarations' [, [@name =] value ...]], the values literals
// or the batch's own variables.
BatchHandler::Outcome BatchHandler::runExecuteSqlStatement(const Statement& statement)
{
    std::size_t i = statement.from + 1;
    while (i < statement.to && (tokens_[i].isName() || tokens_[i].isSymbol(".")))
        ++i;
    std::vector<RpcParameter> parameters;
    while (i < statement.to) {
        RpcParameter parameter;
        if (tokens_[i].kind == Token::variable && i + 1 < statement.to && tokens_[i + 1].isSymbol("=")) {
            parameter.name = tokens_[i].text;
            i += 2;
        }
        if (i >= statement.to)
            return fail(syntaxError(tokens_[statement.to - 1].text), ErrorScope::batch);
        const bool negative = tokens_[i].isSymbol("-");
        if ((negative || tokens_[i].isSymbol("+")) && i + 1 < statement.to && tokens_[i + 1].kind == Token::number)
            ++i;
        const Token& value = tokens_[i];
        if (value.kind == Token::string) {
            parameter.type = {value.national ? tdsType::nVarChar : tdsType::bigVarChar, maxTypeLength, 0, 0};
            parameter.value = {WireValue::Kind::text, 0, 0, value.text};
        } else if (value.kind == Token::number) {
            const bool whole = value.text.find_first_of(".eE") == std::string::npos;
            parameter.type = {whole ? tdsType::intN : tdsType::floatN, 8, 0, 0};
            if (whole)
                parameter.value = {WireValue::Kind::integer, (negative ? -1 : 1) * std::strtoll(value.text.c_str(), nullptr, 10), 0, {}};
            else
                parameter.value = {WireValue::Kind::real, 0, (negative ? -1 : 1) * std::strtod(value.text.c_str(), nullptr), {}};
        } else if (value.is("NULL")) {
            parameter.type = {tdsType::intN, 4, 0, 0};
        } else if (value.kind == Token::variable) {
            const Variable* variable = variables_ ? variables_->find(value.text) : nullptr;
            if (!variable)
                return fail(undeclaredVariable(value.text), ErrorScope::batch);
            parameter.type = variable->type;
            parameter.value = variable->value;
        } else {
            return fail(syntaxError(value.text), ErrorScope::batch);
        }
        parameters.push_back(parameter);
        if (++i < statement.to) {
            if (!tokens_[i].isSymbol(","))
                return fail(syntaxError(tokens_[i].text), ErrorScope::batch);
            ++i;
        }
    }
    return executeSql(parameters);
}

// SET @variable = expression: the expression computed by SQLite with the variables bound, the
// value converted to the variable's type.
BatchHandler::Outcome BatchHandler::runAssignment(const Statement& statement)
{
    const std::string name = tokens_[statement.from + 1].text;
    Variable* variable = variables_ ? variables_->find(name) : nullptr;
    if (!variable)
        return fail(undeclaredVariable(name), ErrorScope::batch);
    const std::size_t expression = statement.from + 3;
    if (expression >= statement.to)
        return fail(syntaxError("="), ErrorScope::batch);
    statementWord_ = "SET";
    const SqliteStatement query = toSqliteWithViews(tokens_, expression, statement.to, text_);
    Prepared prepared;
    if (const Outcome ready = prepareWithVariables("SELECT " + query.sql, statement, prepared.statement); ready != Outcome::ok)
        return ready;
    const int step = sqlite3_step(prepared.statement);
    transaction_.endStatement(step == SQLITE_ROW);
    if (step != SQLITE_ROW)
        return sqliteFailure(step);
    const auto converted = convertToParameterType(columnValue(prepared.statement, 0), variable->type);
    if (const auto* error = std::get_if<ServerError>(&converted))
        return fail(*error, ErrorScope::batch);
    variable->value = std::get<WireValue>(converted);
    reply_.done(doneStatus::final, command::none, 0);
    return Outcome::ok;
}

// The SQL of an assignment prepared with the variables bound, under the locks of what it reads.
BatchHandler::Outcome BatchHandler::prepareWithVariables(const std::string& sql, const Statement& statement,
                                                         sqlite3_stmt*& prepared)
{
    database_.access().clear();
    const int code = sqlite3_prepare_v2(database_.handle(), sql.c_str(), -1, &prepared, nullptr);
    if (code != SQLITE_OK || !prepared)
        return sqliteFailure(code);
    if (const auto undeclared = bindVariables(prepared, variables_))
        return fail(*undeclared, ErrorScope::batch);
    current_ = statement;
    return lockFor(prepared);
}

bool BatchHandler::assignsVariables(const Statement& statement) const
{
    return tokens_[statement.from].is("SELECT") && statement.from + 2 < statement.to &&
           tokens_[statement.from + 1].kind == Token::variable && tokens_[statement.from + 2].isSymbol("=");
}

// SELECT @variable = expression [, ...] [FROM ...]: the query SQLite runs without the assignments,
// each variable given its column's value of the last row (unchanged when there is none), and no
// rows sent.
BatchHandler::Outcome BatchHandler::runSelectAssignment(const Statement& statement)
{
    const std::size_t begin = tokens_[statement.from].begin, end = tokens_[statement.to - 1].end;
    std::string query = text_.substr(begin, end - begin);
    std::vector<std::string> targets;
    int depth = 0;
    for (std::size_t k = statement.from + 1; k < statement.to && !(depth == 0 && tokens_[k].is("FROM")); ++k) {
        const bool itemStart = depth == 0 && (k == statement.from + 1 || tokens_[k - 1].isSymbol(","));
        depth += tokens_[k].isSymbol("(") ? 1 : tokens_[k].isSymbol(")") ? -1 : 0;
        if (!itemStart)
            continue;
        if (!(tokens_[k].kind == Token::variable && k + 1 < statement.to && tokens_[k + 1].isSymbol("=")))
            return fail({141, 1, severity::syntax,
                         "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval "
                         "operations."},
                        ErrorScope::batch);
        if (!variables_ || !variables_->find(tokens_[k].text))
            return fail(undeclaredVariable(tokens_[k].text), ErrorScope::batch);
        targets.push_back(tokens_[k].text);
        // The assignment goes, the text keeps its place (the rewriting reads between the tokens).
        query.replace(tokens_[k].begin - begin, tokens_[k + 1].end - tokens_[k].begin,
                      std::string(tokens_[k + 1].end - tokens_[k].begin, ' '));
    }
    const std::vector<Token> tokens = tokenize(query);
    const SqliteStatement sqlite = toSqliteWithViews(tokens, 0, tokens.size(), query);
    readWithoutLocks_ = sqlite.readWithoutLocks;
    Prepared prepared;
    if (const Outcome ready = prepareWithVariables(sqlite.sql, statement, prepared.statement); ready != Outcome::ok)
        return ready;
    std::uint64_t rows = 0;
    int step;
    while ((step = sqlite3_step(prepared.statement)) == SQLITE_ROW) {
        ++rows;
        for (std::size_t c = 0; c < targets.size() && static_cast<int>(c) < sqlite3_column_count(prepared.statement); ++c) {
            Variable* variable = variables_->find(targets[c]);
            const auto converted =
                convertToParameterType(columnValue(prepared.statement, static_cast<int>(c)), variable->type);
            if (const auto* error = std::get_if<ServerError>(&converted)) {
                transaction_.endStatement(false);
                return fail(*error, ErrorScope::batch);
            }
            variable->value = std::get<WireValue>(converted);
        }
    }
    transaction_.endStatement(step == SQLITE_DONE);
    if (step != SQLITE_DONE)
        return sqliteFailure(step);
    lastRowCount_ = rows;
    reply_.done(doneStatus::final, command::select, 0);
    return Outcome::ok;
}

} // namespace standin
