#pragma once

// The parameters a parameterized batch declares (sp_executesql's and sp_prepare's @params, as
// "@p int, @s nvarchar(10) OUTPUT"), each with the type it gets on the wire, and a value converted
// to its parameter's type as SQL Server converts it on the way in.

#include "standin/language/BatchSplitter.h"
#include "standin/language/SqlTypes.h"
#include "standin/wire/RpcRequest.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace standin {

struct DeclaredParameter {
    std::string name;  // with its @, as declared
    WireType type;
    bool output = false;
};

std::variant<std::vector<DeclaredParameter>, ServerError> readParameterDeclarations(const std::string& text);

// The value as a parameter of the type holds it: a number for the number types, a text cut to the
// declared length for the text types; SQL Server's error for a text that is no number.
std::variant<WireValue, ServerError> convertToParameterType(const WireValue& value, const WireType& type);

// The type a result column of the parameter alone has, as SQL Server types it; nullopt for a type
// the results do not carry.
std::optional<SqlType> resultTypeOf(const WireType& type);

} // namespace standin
