#include "standin/language/ResultColumnNames.h"

namespace standin {

namespace {

// Words that end an expression without naming it.
bool endsExpression(const Token& t)
{
    for (const char* word : {"END", "NULL", "CURRENT_TIMESTAMP", "CURRENT_USER", "SESSION_USER", "SYSTEM_USER", "USER"})
        if (t.is(word))
            return true;
    return false;
}

bool isValue(const Token& t)
{
    return t.isName() || t.isSymbol(")") || t.kind == Token::string || t.kind == Token::number ||
           t.kind == Token::variable || t.kind == Token::systemVariable;
}

} // namespace

bool namesItsColumn(const std::vector<Token>& t, std::size_t begin, std::size_t end)
{
    const Token& last = t[end - 1];
    if (last.isSymbol("*"))
        return true;
    if (end - begin >= 2 && t[end - 2].is("AS"))
        return true;
    if (end - begin >= 2 && (t[begin].isName() || t[begin].kind == Token::variable) && t[begin + 1].isSymbol("="))
        return true;  // alias = expression (or a variable's assignment, which sends no column)
    // A column, bare or with its table: name(.name)*
    bool column = true;
    for (std::size_t k = begin; k < end; ++k)
        if ((k - begin) % 2 == 0 ? !(t[k].isName() && !endsExpression(t[k])) : !t[k].isSymbol("."))
            column = false;
    if (column && (end - begin) % 2 == 1)
        return true;
    // expression alias
    const bool alias = (last.isName() && !endsExpression(last)) || last.kind == Token::string;
    return end - begin >= 2 && alias && isValue(t[end - 2]) && !t[end - 2].is("COLLATE") &&
           !(end - begin >= 3 && t[end - 3].is("COLLATE"));
}

std::vector<std::size_t> unnamedColumnEnds(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<std::size_t> ends;
    for (const auto& [begin, end] : selectItems(t, from, to))
        if (!namesItsColumn(t, begin, end))
            ends.push_back(end);
    return ends;
}

std::vector<SelectItem> aliasFirstItems(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<SelectItem> items;
    for (const SelectItem& item : selectItems(t, from, to))
        if (item.end - item.begin >= 3 && t[item.begin].isName() && t[item.begin + 1].isSymbol("="))
            items.push_back(item);
    return items;
}

} // namespace standin
