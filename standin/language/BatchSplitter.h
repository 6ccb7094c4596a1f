#pragma once

// Tells the statements of a batch apart, and finds what SQL Server refuses before it runs any of
// them (a compile error stops the whole batch before it starts).

#include "standin/language/Sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// A message of the server: its number, state, level and text.
struct ServerError {
    std::uint32_t number = 0;
    std::uint8_t state = 1;
    std::uint8_t level = 16;
    std::string text;
};

// IF @@VARIABLE <comparison> <number>: the only condition this server evaluates.
struct Condition {
    std::string variable;
    std::string comparison;
    std::string number;
};

struct Statement {
    enum class Kind { beginTransaction, commit, rollback, set, use, exec, alterDatabase, sqlite };
    Kind kind;
    std::size_t from, to;  // its tokens
    std::optional<Condition> condition;
};

struct SplitBatch {
    std::vector<Statement> statements;
    std::optional<ServerError> compileError;
    std::size_t compileErrorAt = 0;  // the token where it was found
};

SplitBatch splitBatch(const std::vector<Token>& tokens);

// SQL Server's longest name, in characters.
inline constexpr std::size_t longestName = 128;

} // namespace standin
