#include "standin/sessions/ProcedureCalls.h"

#include "text/Text.h"

namespace standin {

namespace {

// A procedure's own name, without the database and schema before it.
std::string bareName(const std::string& name)
{
    const auto dot = name.rfind('.');
    return text::lowerAscii(dot == std::string::npos ? name : name.substr(dot + 1));
}

std::optional<std::uint16_t> procedureNumber(const RpcCall& call)
{
    if (call.number)
        return call.number;
    const std::string name = bareName(call.procedure);
    if (name == "sp_executesql")
        return procedureId::executeSql;
    if (name == "sp_prepare")
        return procedureId::prepare;
    if (name == "sp_execute")
        return procedureId::execute;
    if (name == "sp_prepexec")
        return procedureId::prepareExecute;
    if (name == "sp_unprepare")
        return procedureId::unprepare;
    return std::nullopt;
}

// The names of the procedures clients call by number, for the message about one not served.
std::string procedureName(std::uint16_t number)
{
    static const char* const names[] = {"",           "sp_cursor",         "sp_cursoropen",   "sp_cursorprepare",
                                        "sp_cursorexecute", "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch",
                                        "sp_cursoroption",  "sp_cursorclose",  "sp_executesql",   "sp_prepare",
                                        "sp_execute",       "sp_prepexec",     "sp_prepexecrpc",  "sp_unprepare"};
    return number < std::size(names) ? names[number] : std::to_string(number);
}

std::optional<long long> handleOf(const std::vector<RpcParameter>& parameters)
{
    if (parameters.empty() || parameters[0].value.kind != WireValue::Kind::integer)
        return std::nullopt;
    return parameters[0].value.integer;
}

bool isText(const RpcParameter& parameter)
{
    return parameter.value.kind == WireValue::Kind::text || parameter.value.kind == WireValue::Kind::null;
}

} // namespace

BatchHandler::Outcome ProcedureCalls::serve(ByteReader& request)
{
    const auto calls = readRpcRequest(request);
    if (const auto* fault = std::get_if<RpcFault>(&calls)) {
        reply_.error(fault->number, 1, severity::user, fault->text);
        reply_.done(doneStatus::error, command::none, 0);
        return BatchHandler::Outcome::failed;
    }
    BatchHandler::Outcome outcome = BatchHandler::Outcome::ok;
    for (const RpcCall& each : std::get<std::vector<RpcCall>>(calls)) {
        reply_.beginStatement();
        outcome = call(each);
        if (outcome == BatchHandler::Outcome::cancelled || outcome == BatchHandler::Outcome::gone)
            return outcome;
        reply_.flush();
    }
    return outcome;
}

BatchHandler::Outcome ProcedureCalls::call(const RpcCall& call)
{
    const auto number = procedureNumber(call);
    switch (number.value_or(0)) {
    case procedureId::executeSql:
        return batches_.executeSql(call.parameters);
    case procedureId::prepare:
        return prepare(call.parameters, false);
    case procedureId::prepareExecute:
        return prepare(call.parameters, true);
    case procedureId::execute:
        return execute(call.parameters);
    case procedureId::unprepare:
        return unprepare(call.parameters);
    default:
        return refuse({2812, 62, severity::user,
                       "Could not find stored procedure '" + (number ? procedureName(*number) : call.procedure) + "'."});
    }
}

BatchHandler::Outcome ProcedureCalls::refuse(const ServerError& error)
{
    reply_.error(error.number, error.state, error.level, error.text);
    endProcedureCall(reply_, true, {});
    return BatchHandler::Outcome::failed;
}

// sp_prepare @handle OUTPUT, @params, @stmt [, @options], and sp_prepexec, which runs the statement
// at once with the values after @stmt.
BatchHandler::Outcome ProcedureCalls::prepare(const std::vector<RpcParameter>& parameters, bool andExecute)
{
    const char* procedure = andExecute ? "sp_prepexec" : "sp_prepare";
    if (parameters.size() < 3)
        return refuse({201, 4, severity::user,
                       std::string("Procedure or function '") + procedure + "' expects parameter '" +
                           (parameters.size() < 2 ? "@params" : "@stmt") + "', which was not supplied."});
    if (!isText(parameters[1]) || !isText(parameters[2]) || parameters[2].value.kind == WireValue::Kind::null)
        return refuse({214, 2, severity::user, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'."});
    Prepared prepared{parameters[2].value.bytes, parameters[1].value.bytes, {}};
    const auto declared = readParameterDeclarations(prepared.declarations);
    if (const auto* error = std::get_if<ServerError>(&declared))
        return refuse(*error);
    prepared.declared = std::get<std::vector<DeclaredParameter>>(declared);
    const long long handle = nextHandle_++;
    prepared_[handle] = prepared;
    std::vector<ReturnedValue> outputs;
    if (parameters[0].output())
        outputs.push_back({0, parameters[0].name, {tdsType::intN, 4, 0, 0}, {WireValue::Kind::integer, handle, 0, {}}});
    if (andExecute)
        return execute(prepared, parameters, 3, outputs);
    endProcedureCall(reply_, false, outputs);
    return BatchHandler::Outcome::ok;
}

// sp_execute @handle, then the values of the prepared statement's parameters.
BatchHandler::Outcome ProcedureCalls::execute(const std::vector<RpcParameter>& parameters)
{
    const auto handle = handleOf(parameters);
    const auto found = handle ? prepared_.find(*handle) : prepared_.end();
    if (found == prepared_.end())
        return refuse({8179, 1, severity::user,
                       "Could not find prepared statement with handle " + std::to_string(handle.value_or(0)) + "."});
    if (parameters.size() - 1 != found->second.declared.size())
        return refuse({8008, 1, severity::user,
                       "The number of params passed to sp_execute is not equal to the number of params used when the "
                       "handle was prepared (" +
                           std::to_string(found->second.declared.size()) + ")."});
    return execute(found->second, parameters, 1, {});
}

BatchHandler::Outcome ProcedureCalls::execute(const Prepared& prepared, const std::vector<RpcParameter>& parameters,
                                              std::size_t firstValue, std::vector<ReturnedValue> outputs)
{
    Variables variables;
    if (!batches_.declareParameters(prepared.statement, prepared.declarations, prepared.declared, parameters, firstValue,
                                    variables)) {
        endProcedureCall(reply_, true, {});
        return BatchHandler::Outcome::failed;
    }
    const bool wasInProcedure = reply_.setInProcedure(true);
    const auto outcome = batches_.run(prepared.statement, &variables);
    reply_.setInProcedure(wasInProcedure);
    if (outcome == BatchHandler::Outcome::cancelled || outcome == BatchHandler::Outcome::gone)
        return outcome;
    for (auto& output : outputsOf(parameters, firstValue, prepared.declared, variables))
        outputs.push_back(output);
    endProcedureCall(reply_, outcome != BatchHandler::Outcome::ok, outputs);
    return outcome;
}

BatchHandler::Outcome ProcedureCalls::unprepare(const std::vector<RpcParameter>& parameters)
{
    const auto handle = handleOf(parameters);
    if (!handle || prepared_.erase(*handle) == 0)
        return refuse({8179, 1, severity::user,
                       "Could not find prepared statement with handle " + std::to_string(handle.value_or(0)) + "."});
    endProcedureCall(reply_, false, {});
    return BatchHandler::Outcome::ok;
}

} // namespace standin
