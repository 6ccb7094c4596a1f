#pragma once

// The items of a statement's outermost select list, after SELECT [DISTINCT | ALL] [TOP (n)
// [PERCENT] [WITH TIES]] and a WITH's common table expressions: what the result's names and types
// are read from.

#include "standin/language/Sql.h"

#include <cstddef>
#include <vector>

namespace standin {

struct SelectItem {
    std::size_t begin, end;  // the item's tokens [begin, end)
};

// Each item of the outermost select list of the statement in [from, to); none when it is no SELECT.
std::vector<SelectItem> selectItems(const std::vector<Token>& tokens, std::size_t from, std::size_t to);

} // namespace standin
