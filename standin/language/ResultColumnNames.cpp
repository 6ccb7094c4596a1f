#include "standin/language/ResultColumnNames.h"

namespace standin {

namespace {

bool endsSelectList(const Token& t)
{
    for (const char* word : {"FROM", "INTO", "WHERE", "GROUP", "HAVING", "ORDER", "UNION", "EXCEPT", "INTERSECT", "FOR",
                             "OPTION", "WINDOW"})
        if (t.is(word))
            return true;
    return t.isSymbol(";");
}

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

namespace {

// Each item [begin, end) of the statement's outermost select list.
std::vector<AliasFirst> selectItems(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<AliasFirst> items;
    std::size_t select = from;
    if (from < to && t[from].is("WITH")) {
        int depth = 0;
        for (select = from; select < to; ++select) {
            depth += t[select].isSymbol("(") ? 1 : t[select].isSymbol(")") ? -1 : 0;
            if (depth == 0 && t[select].is("SELECT"))
                break;
        }
    }
    if (select >= to || !t[select].is("SELECT"))
        return items;
    std::size_t k = select + 1;
    if (k < to && (t[k].is("DISTINCT") || t[k].is("ALL")))
        ++k;
    if (k < to && t[k].is("TOP")) {
        ++k;
        if (k < to && t[k].isSymbol("(")) {
            for (int depth = 0; k < to; ++k) {
                depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
                if (depth == 0)
                    break;
            }
        }
        ++k;
        if (k < to && t[k].is("PERCENT"))
            ++k;
        if (k + 1 < to && t[k].is("WITH") && t[k + 1].is("TIES"))
            k += 2;
    }
    std::size_t begin = k;
    int depth = 0;
    for (; k <= to; ++k) {
        const bool last = k == to || (depth == 0 && endsSelectList(t[k]));
        if (last || (depth == 0 && t[k].isSymbol(","))) {
            if (k > begin)
                items.push_back({begin, k});
            begin = k + 1;
            if (last)
                break;
            continue;
        }
        depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
    }
    return items;
}

} // namespace

std::vector<std::size_t> unnamedColumnEnds(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<std::size_t> ends;
    for (const auto& [begin, end] : selectItems(t, from, to))
        if (!namesItsColumn(t, begin, end))
            ends.push_back(end);
    return ends;
}

std::vector<AliasFirst> aliasFirstItems(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<AliasFirst> items;
    for (const AliasFirst& item : selectItems(t, from, to))
        if (item.end - item.begin >= 3 && t[item.begin].isName() && t[item.begin + 1].isSymbol("="))
            items.push_back(item);
    return items;
}

} // namespace standin
