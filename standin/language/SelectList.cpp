#include "standin/language/SelectList.h"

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

} // namespace

std::vector<SelectItem> selectItems(const std::vector<Token>& t, std::size_t from, std::size_t to)
{
    std::vector<SelectItem> items;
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
        if (k < to && t[k].isSymbol("("))
            k = matchingClose(t, k, to);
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

} // namespace standin
