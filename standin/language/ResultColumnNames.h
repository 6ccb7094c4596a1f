#pragma once

// Which columns of a SELECT's result SQL Server sends without a name: an expression with no alias
// (SELECT 1 + 1, SELECT COUNT(*), SELECT @@SPID) has an empty name in COLMETADATA, where SQLite
// would name it after the expression as rewritten. A column, an alias (x AS a, x a, a = x, x 'a')
// and * keep their names.

#include "standin/language/SelectList.h"
#include "standin/language/Sql.h"

#include <cstddef>
#include <vector>

namespace standin {

// Whether the select item [begin, end) gives its column a name.
bool namesItsColumn(const std::vector<Token>& tokens, std::size_t begin, std::size_t end);

// The places just after each unnamed item of the statement's outermost select list.
std::vector<std::size_t> unnamedColumnEnds(const std::vector<Token>& tokens, std::size_t from, std::size_t to);

// The items of the outermost select list written alias = expression (SELECT total = a + b), which
// SQL Server names by the alias: where each begins (the alias) and ends.
std::vector<SelectItem> aliasFirstItems(const std::vector<Token>& tokens, std::size_t from, std::size_t to);

} // namespace standin
