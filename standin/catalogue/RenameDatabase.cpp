#include "standin/catalogue/RenameDatabase.h"

#include "standin/language/Collation.h"
#include "text/Text.h"

namespace standin {

namespace {

constexpr std::uint8_t permissionLevel = 14;

ServerError syntaxError(const std::string& near)
{
    return {102, 1, severity::syntax, "Incorrect syntax near '" + near + "'."};
}

std::variant<RenameNames, ServerError> renameArguments(const ProcedureCall& call)
{
    std::string from, to;
    bool haveFrom = false, haveTo = false;
    std::size_t position = 0;
    for (const auto& [name, value] : call.arguments) {
        if (text::equalsIgnoringCase(name, "@dbname") || (name.empty() && position == 0)) {
            from = value;
            haveFrom = true;
        } else if (text::equalsIgnoringCase(name, "@newname") || (name.empty() && position == 1)) {
            to = value;
            haveTo = true;
        } else {
            return ServerError{8145, 1, severity::user, name + " is not a parameter for procedure sp_renamedb."};
        }
        ++position;
    }
    if (!haveFrom || !haveTo)
        return ServerError{201, 4, severity::user,
                           std::string("Procedure or function 'sp_renamedb' expects parameter '") +
                               (haveFrom ? "@newname" : "@dbname") + "', which was not supplied."};
    return RenameNames{from, to};
}

ServerError refusal(RenameOutcome outcome, const RenameNames& names, RenameForm form)
{
    switch (outcome) {
    case RenameOutcome::missing:
        if (form == RenameForm::alterDatabase)
            return {5011, 5, permissionLevel,
                    "User does not have permission to alter database '" + names.from +
                        "', the database does not exist, or the database is not in a state that allows access checks."};
        return {15010, 1, severity::user,
                "The database '" + names.from +
                    "' does not exist. Supply a valid database name. To see available databases, use sys.databases."};
    case RenameOutcome::nameTaken:
        return {1801, 3, severity::user, "Database '" + names.to + "' already exists. Choose a different database name."};
    case RenameOutcome::unusableName:
        return {15100, 1, severity::user, "The new name '" + names.to + "' cannot be used for a database on this server."};
    case RenameOutcome::systemDatabase:
        return {5016, 1, severity::user, "Cannot change the name of the system database " + names.from + "."};
    default:
        return {5030, 2, severity::user, "The database could not be exclusively locked to perform the operation."};
    }
}

} // namespace

std::string afterLastDot(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

void endProcedure(Reply& reply, bool failed, std::int32_t returnStatus)
{
    const std::uint16_t status = failed ? doneStatus::error : doneStatus::final;
    // The procedure's own statement, then its return status, then the end of the procedure.
    reply.done(doneStatus::more | status, command::none, 0, token::doneInProc);
    reply.returnStatus(returnStatus);
    reply.done(status, command::execute, 0, token::doneProc);
}

std::variant<ProcedureCall, ServerError> readProcedureCall(const std::vector<Token>& tokens, std::size_t from,
                                                           std::size_t to)
{
    ProcedureCall call;
    std::size_t i = from + 1;
    for (; i < to && (tokens[i].isName() || tokens[i].isSymbol(".")); ++i)
        call.procedure += tokens[i].isSymbol(".") ? std::string(".") : tokens[i].text;
    while (i < to) {
        std::string name;
        if (tokens[i].kind == Token::variable && i + 1 < to && tokens[i + 1].isSymbol("=")) {
            name = tokens[i].text;
            i += 2;
        }
        if (i >= to)
            return syntaxError("=");
        const Token& value = tokens[i];
        if (!(value.isName() || value.kind == Token::string || value.kind == Token::number))
            return syntaxError(value.text);
        call.arguments.emplace_back(name, value.text);
        if (++i < to) {
            if (!tokens[i].isSymbol(","))
                return syntaxError(tokens[i].text);
            ++i;
        }
    }
    return call;
}

bool isRenameDatabase(const ProcedureCall& call)
{
    return text::equalsIgnoringCase(afterLastDot(call.procedure), "sp_renamedb");
}

void renameDatabase(const ProcedureCall& call, RenameContext context)
{
    auto arguments = renameArguments(call);
    if (const auto* error = std::get_if<ServerError>(&arguments)) {
        context.reply.error(error->number, error->state, error->level, error->text);
        endProcedure(context.reply, true, 1);
        return;
    }
    // As every procedure that changes a database's entry, it refuses to run inside a transaction.
    if (context.inTransaction) {
        context.reply.error(15002, 1, severity::user, "The procedure 'sys.sp_renamedb' cannot be executed within a transaction.");
        endProcedure(context.reply, true, 1);
        return;
    }
    const auto error = changeDatabaseName(std::get<RenameNames>(arguments), context, RenameForm::procedure);
    if (error)
        context.reply.error(error->number, error->state, error->level, error->text);
    endProcedure(context.reply, error.has_value(), error ? 1 : 0);
}

RenameNames alterDatabaseNames(const std::vector<Token>& tokens, std::size_t from, const std::string& current)
{
    const Token& database = tokens[from + 2];
    const bool isCurrent = database.kind == Token::word && database.is("CURRENT");
    return {isCurrent ? current : database.text, tokens[from + 6].text};
}

std::optional<ServerError> changeDatabaseName(const RenameNames& names, RenameContext& context, RenameForm form)
{
    std::string renamedFrom;
    RenameOutcome outcome;
    // A sysname value beyond 128 characters would be cut by SQL Server and the cut name used; here
    // it is refused, so that no rename acts on a name other than the one asked for.
    if (cutToUnits(names.from, longestName)) {
        outcome = RenameOutcome::missing;
    } else if (cutToUnits(names.to, longestName)) {
        outcome = RenameOutcome::unusableName;
    } else {
        try {
            outcome = context.catalog.rename(names.from, names.to, context.self, renamedFrom);
        } catch (const std::exception&) {
            outcome = RenameOutcome::inUse;
        }
    }
    if (outcome != RenameOutcome::renamed)
        return refusal(outcome, names, form);
    if (context.database == renamedFrom)
        context.database = names.to;
    context.reply.info(5021, 1, "The database name '" + names.to + "' has been set.");
    return std::nullopt;
}

} // namespace standin
