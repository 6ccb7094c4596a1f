#include "standin/sessions/Variables.h"

#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <sqlite3.h>

namespace standin {

void Variables::declare(const std::string& name, const WireType& type, const WireValue& value)
{
    byName_[text::lowerAscii(name)] = {type, value};
}

Variable* Variables::find(const std::string& name)
{
    const auto found = byName_.find(text::lowerAscii(name));
    return found == byName_.end() ? nullptr : &found->second;
}

const Variable* Variables::find(const std::string& name) const
{
    return const_cast<Variables*>(this)->find(name);
}

ServerError undeclaredVariable(const std::string& name)
{
    return {137, 2, severity::syntax, "Must declare the scalar variable \"" + name + "\"."};
}

std::optional<ServerError> bindVariables(sqlite3_stmt* statement, const Variables* variables)
{
    const int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        // Only @ names are T-SQL's variables; SQLite's other forms never come from a batch's text.
        if (!name || name[0] != '@')
            continue;
        const Variable* variable = variables ? variables->find(name) : nullptr;
        if (!variable)
            return undeclaredVariable(name);
        const WireValue& value = variable->value;
        switch (value.kind) {
        case WireValue::Kind::null: sqlite3_bind_null(statement, i); break;
        case WireValue::Kind::integer: sqlite3_bind_int64(statement, i, value.integer); break;
        case WireValue::Kind::real: sqlite3_bind_double(statement, i, value.real); break;
        case WireValue::Kind::text:
            sqlite3_bind_text64(statement, i, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case WireValue::Kind::binary:
            sqlite3_bind_blob64(statement, i, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
            break;
        }
    }
    return std::nullopt;
}

WireValue columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return {WireValue::Kind::integer, sqlite3_column_int64(statement, column), 0, {}};
    case SQLITE_FLOAT: return {WireValue::Kind::real, 0, sqlite3_column_double(statement, column), {}};
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return {WireValue::Kind::text, 0, 0, std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))};
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        return {WireValue::Kind::binary, 0, 0, size > 0 ? std::string(blob, static_cast<std::size_t>(size)) : std::string()};
    }
    default: return {};
    }
}

} // namespace standin

namespace standin {

namespace {

constexpr std::uint8_t returnValueToken = 0xAC;
constexpr std::uint8_t outputParameterStatus = 0x01;

const DeclaredParameter* declarationOf(const RpcParameter& parameter, std::size_t position,
                                       const std::vector<DeclaredParameter>& declared)
{
    if (parameter.name.empty())
        return position < declared.size() ? &declared[position] : nullptr;
    for (const DeclaredParameter& declaration : declared)
        if (text::equalsIgnoringCase(declaration.name, parameter.name))
            return &declaration;
    return nullptr;
}

} // namespace

std::vector<ReturnedValue> outputsOf(const std::vector<RpcParameter>& parameters, std::size_t firstValue,
                                     const std::vector<DeclaredParameter>& declared, const Variables& variables)
{
    std::vector<ReturnedValue> outputs;
    for (std::size_t i = firstValue; i < parameters.size(); ++i) {
        if (!parameters[i].output())
            continue;
        const DeclaredParameter* declaration = declarationOf(parameters[i], i - firstValue, declared);
        const Variable* variable = declaration ? variables.find(declaration->name) : nullptr;
        if (variable)
            outputs.push_back({static_cast<std::uint16_t>(i),
                               parameters[i].name.empty() ? declaration->name : parameters[i].name, declaration->type,
                               variable->value});
    }
    return outputs;
}

void endProcedureCall(Reply& reply, bool failed, const std::vector<ReturnedValue>& outputs)
{
    reply.beginStatement();
    if (!failed)
        reply.returnStatus(0);
    ByteWriter& out = reply.bytes();
    for (const ReturnedValue& output : outputs) {
        out.u8(returnValueToken);
        out.u16(output.ordinal);
        out.bVarchar(output.name);
        out.u8(outputParameterStatus);
        out.u32(0);  // user type
        out.u16(nullableColumn);
        writeTypedValue(out, output.type, output.value);
    }
    reply.done(failed ? doneStatus::error : doneStatus::final, command::execute, 0, token::doneProc);
}

} // namespace standin
