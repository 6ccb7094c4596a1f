#pragma once

// The variables of a parameterized batch (the parameters sp_executesql and sp_execute were given),
// bound to SQLite's statements as values, never written into their text, and read back from a
// statement's result for SET @variable = expression; at the procedure's end, the output parameters
// they go back as.

#include "standin/language/BatchSplitter.h"
#include "standin/language/ParameterDeclarations.h"
#include "standin/wire/Reply.h"
#include "standin/wire/RpcRequest.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace standin {

struct Variable {
    WireType type;
    WireValue value;
};

// By name in lower case, with its @: T-SQL's names ignore letter case.
class Variables {
public:
    void declare(const std::string& name, const WireType& type, const WireValue& value);
    Variable* find(const std::string& name);
    const Variable* find(const std::string& name) const;

private:
    std::map<std::string, Variable> byName_;
};

// Binds the statement's @ parameters; SQL Server's 137 for a name that no variable has.
std::optional<ServerError> bindVariables(sqlite3_stmt* statement, const Variables* variables);

// A column of the statement's current row as a variable's value.
WireValue columnValue(sqlite3_stmt* statement, int column);

ServerError undeclaredVariable(const std::string& name);

// An output parameter as it goes back: its place among the call's parameters, its name, the type
// it was declared with and its value.
struct ReturnedValue {
    std::uint16_t ordinal;
    std::string name;
    WireType type;
    WireValue value;
};

// The output parameters of a call (those sent by reference) from `firstValue` on, matched to the
// declarations by name or else in order, with their variables' values.
std::vector<ReturnedValue> outputsOf(const std::vector<RpcParameter>& parameters, std::size_t firstValue,
                                     const std::vector<DeclaredParameter>& declared, const Variables& variables);

// The end of a procedure as SQL Server sends it: the return status (when it ran to its end), the
// output parameters, and DONEPROC.
void endProcedureCall(Reply& reply, bool failed, const std::vector<ReturnedValue>& outputs);

} // namespace standin
