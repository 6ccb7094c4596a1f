#include "standin/language/SqliteDialect.h"

#include "standin/language/Collation.h"
#include "standin/language/ExpressionTypes.h"
#include "standin/language/ResultColumnNames.h"
#include "standin/language/ServerFunctions.h"
#include "standin/language/TypeConversions.h"
#include "text/Text.h"

#include <initializer_list>
#include <map>

namespace standin {

namespace {

bool isSymbolOf(const Token& t, std::initializer_list<const char*> symbols)
{
    for (const char* s : symbols)
        if (t.isSymbol(s))
            return true;
    return false;
}

bool isComparison(const Token& t)
{
    return isSymbolOf(t, {"=", "<>", "!=", "<", ">", "<=", ">=", "=="});
}

bool isIntegerType(const Token& t)
{
    return t.is("INT") || t.is("INTEGER") || t.is("BIGINT") || t.is("SMALLINT") || t.is("TINYINT");
}

bool isTextType(const Token& t)
{
    return t.is("CHAR") || t.is("VARCHAR") || t.is("NCHAR") || t.is("NVARCHAR");
}

// 0x0001FEFF as SQLite writes a blob, X'0001FEFF'; an odd count of digits gets a leading zero.
std::string binaryLiteral(const std::string& text)
{
    const std::string digits = text.substr(2);
    return "X'" + std::string(digits.size() % 2, '0') + digits + "'";
}

// Words after which a + is a sign, not an addition.
bool isKeyword(const Token& t)
{
    static const char* const words[] = {"SELECT", "WHERE", "AND",    "OR",   "NOT",    "ON",     "WHEN",  "THEN",
                                        "ELSE",   "IN",    "AS",     "BY",   "IF",     "RETURN", "SET",   "VALUES",
                                        "HAVING", "CASE",  "END",    "LIKE", "EXISTS", "TOP",    "PRINT", "BETWEEN",
                                        "IS",     "NULL",  "ESCAPE", "DISTINCT"};
    if (t.kind != Token::word)
        return false;
    for (const char* w : words)
        if (t.is(w))
            return true;
    return false;
}

// Operators that bind an operand more tightly than +, or that chain with it from the left.
bool isArithmetic(const Token& t)
{
    return isSymbolOf(t, {"*", "/", "%", "-", "+", "~", "^", "&", "|"});
}

// Words that end an ORDER BY or GROUP BY list, or a DISTINCT select list.
bool endsList(const Token& t)
{
    static const char* const words[] = {"FROM",  "WHERE", "GROUP",  "HAVING", "ORDER",     "LIMIT", "OFFSET",
                                        "UNION", "EXCEPT", "INTERSECT", "INTO", "WINDOW", "FOR", "OPTION"};
    for (const char* w : words)
        if (t.is(w))
            return true;
    return t.isSymbol(";");
}

// A name in double quotes, for SQLite.
std::string doubleQuoted(const std::string& name)
{
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

class Rewriter {
public:
    Rewriter(const std::vector<Token>& tokens, std::size_t from, std::size_t to, const DialectContext& context)
        : t_(tokens), from_(from), to_(to), context_(context)
    {
    }

    SqliteStatement run()
    {
        // SELECT total = a + b names its column total, as SELECT a + b AS total does.
        const auto aliasFirst = aliasFirstItems(t_, from_, to_);
        for (const SelectItem& item : aliasFirst) {
            skips_[item.begin] = item.begin + 2;
            aliasEquals_.insert(item.begin + 1);
        }
        markTop();
        markReadHints();
        markDivisors();
        markCasts();
        markConversions();
        markAdditions();
        markLargeValues();
        // What a CREATE or ALTER stores stays free of the server's collation, so that the files
        // stay readable by SQLite alone.
        if (!t_[from_].is("CREATE") && !t_[from_].is("ALTER")) {
            markComparisons();
            markSortLists();
            markDistinct();
            markExtremes();
        }
        for (const std::size_t end : unnamedColumnEnds(t_, from_, to_))
            closers_.emplace(end, " AS \"\"");
        for (const SelectItem& item : aliasFirst)
            closers_.emplace(item.end, " AS " + doubleQuoted(t_[item.begin].text));
        for (const auto& [at, type] : dataLengthTypes(t_, from_, to_))
            closers_.emplace(at, type);
        emitAll();
        return std::move(result_);
    }

private:
    bool nameIs(std::size_t k, const char* word) const
    {
        return k < to_ && t_[k].isName() && sameText(t_[k].text, word);
    }
    bool dot(std::size_t k) const { return k < to_ && t_[k].isSymbol("."); }
    std::size_t matchingClose(std::size_t open) const;
    std::size_t operandEnd(std::size_t k) const;
    std::size_t primaryEnd(std::size_t k) const;
    std::size_t primaryStart(std::size_t last) const;
    bool isAddition(std::size_t k) const;
    std::string operandType(std::size_t begin, std::size_t end) const;
    void markTop();
    void markReadHints();
    void markDivisors();
    bool markConversion(std::size_t callBegin, std::size_t typeBegin, std::size_t valueBegin, std::size_t valueEnd,
                        std::size_t callClose);
    void markCasts();
    void markConversions();
    void markAdditions();
    void markLargeValues();
    void markComparisons();
    void markSortLists();
    void markSortList(std::size_t k, const char* collation);
    void markDistinct();
    void markDistinctItem(std::size_t begin, std::size_t end, bool selected);
    void markExtremes();
    void emitAll();
    std::size_t emitPrefixOrView(std::size_t i);
    void emitToken(std::size_t i);
    std::string gapBefore(std::size_t i) const;

    const std::vector<Token>& t_;
    const std::size_t from_, to_;
    const DialectContext& context_;
    std::multimap<std::size_t, std::string> closers_;  // text right after the token before index k
    std::multimap<std::size_t, std::string> openers_;  // text right before the token at index k
    std::map<std::size_t, std::size_t> skips_;         // tokens [k, end) left out
    std::set<std::size_t> aliasEquals_;                // the = of each alias = expression
    std::string limit_;
    SqliteStatement result_;
};

std::size_t Rewriter::matchingClose(std::size_t open) const
{
    return standin::matchingClose(t_, open, to_);
}

// The end of the operand at k that a collation may follow: a literal or a (dotted) column name,
// not a function call; SIZE_MAX when there is none.
std::size_t Rewriter::operandEnd(std::size_t k) const
{
    if (k >= to_)
        return SIZE_MAX;
    // A variable holds a value as a literal does (a parameter of sp_executesql).
    if (t_[k].kind == Token::string || t_[k].kind == Token::number || t_[k].kind == Token::variable)
        return k + 1;
    if (!t_[k].isName())
        return SIZE_MAX;
    while (k + 2 < to_ && dot(k + 1) && t_[k + 2].isName())
        k += 2;
    return k + 1 < to_ && t_[k + 1].isSymbol("(") ? SIZE_MAX : k + 1;
}

// The end of a whole primary expression at k: signs, then a literal, a name, a call or a
// parenthesised expression.
std::size_t Rewriter::primaryEnd(std::size_t k) const
{
    while (k < to_ && (t_[k].isSymbol("-") || t_[k].isSymbol("+")))
        ++k;
    if (k >= to_)
        return to_;
    if (t_[k].isSymbol("("))
        return std::min(matchingClose(k) + 1, to_);
    if (!t_[k].isName())
        return k + 1;
    while (k + 2 < to_ && dot(k + 1) && t_[k + 2].isName())
        k += 2;
    return k + 1 < to_ && t_[k + 1].isSymbol("(") ? std::min(matchingClose(k + 1) + 1, to_) : k + 1;
}

// SELECT [DISTINCT] TOP n ... becomes SELECT [DISTINCT] ... LIMIT n.
void Rewriter::markTop()
{
    if (!t_[from_].is("SELECT"))
        return;
    std::size_t k = from_ + 1;
    if (k < to_ && t_[k].is("DISTINCT"))
        ++k;
    if (k + 1 < to_ && t_[k].is("TOP") && t_[k + 1].kind == Token::number) {
        limit_ = t_[k + 1].text;
        skips_[k] = k + 2;
    } else if (k + 3 < to_ && t_[k].is("TOP") && t_[k + 1].isSymbol("(") && t_[k + 2].kind == Token::number &&
               t_[k + 3].isSymbol(")")) {
        limit_ = t_[k + 2].text;
        skips_[k] = k + 4;
    }
}

// WITH (NOLOCK) after a table (and its alias): the hint goes, and the table is read without locks.
void Rewriter::markReadHints()
{
    for (std::size_t k = from_ + 2; k + 3 < to_; ++k) {
        if (!(t_[k].is("WITH") && t_[k + 1].isSymbol("(") && (t_[k + 2].is("NOLOCK") || t_[k + 2].is("READUNCOMMITTED")) &&
              t_[k + 3].isSymbol(")")))
            continue;
        skips_[k] = k + 4;
        std::size_t start = k;
        while (start > from_ && !t_[start - 1].is("FROM") && !t_[start - 1].is("JOIN") && !t_[start - 1].isSymbol(","))
            --start;
        // dbo.t AS x: the table is the first name that no dot follows.
        for (std::size_t j = start; j < k; ++j)
            if (t_[j].isName() && !dot(j + 1)) {
                result_.readWithoutLocks.insert(text::lowerAscii(t_[j].text));
                break;
            }
    }
}

// SQLite answers NULL for a division by zero, SQL Server refuses it: every divisor is checked.
void Rewriter::markDivisors()
{
    for (std::size_t k = from_ + 1; k + 1 < to_; ++k)
        if (t_[k].isSymbol("/") || t_[k].isSymbol("%")) {
            openers_.emplace(k + 1, std::string(divisorFunction) + "(");
            closers_.emplace(primaryEnd(k + 1), ")");
        }
}

// The conversion of the value in [valueBegin, valueEnd) to the type at typeBegin, written out as a
// call of this server's function in place of the call of CAST or CONVERT at callBegin, whose
// closing parenthesis is at callClose; false for a type SQLite's own CAST is left to convert.
bool Rewriter::markConversion(std::size_t callBegin, std::size_t typeBegin, std::size_t valueBegin,
                              std::size_t valueEnd, std::size_t callClose)
{
    const Token& type = t_[typeBegin];
    std::string arguments;
    const char* function = nullptr;
    if (isIntegerType(type)) {
        function = integerCastFunction;
        arguments = ", " + quoteString(operandType(valueBegin, valueEnd));
    } else if (isTextType(type)) {
        // Without a length SQL Server converts to 30 characters.
        std::string length = "30";
        if (typeBegin + 3 < to_ && t_[typeBegin + 1].isSymbol("(") && t_[typeBegin + 3].isSymbol(")"))
            length = t_[typeBegin + 2].is("MAX") ? "-1" : t_[typeBegin + 2].text;
        if (length != "-1" && (length.empty() || length.find_first_not_of("0123456789") != std::string::npos))
            return false;
        function = textCastFunction;
        const bool national = type.is("NCHAR") || type.is("NVARCHAR");
        const bool fixed = type.is("CHAR") || type.is("NCHAR");
        arguments = ", " + length + ", " + (national ? "1" : "0") + ", " + (fixed ? "1" : "0");
    } else if (std::size_t typeEnd = 0; const auto typed = typeNamedAt(t_, typeBegin, to_, typeEnd, 30)) {
        function = typeConversionFunction;
        // A number with a point is exact in T-SQL; SQLite would read it as a real, which holds 15 digits.
        const bool exact = valueEnd == valueBegin + 1 && t_[valueBegin].kind == Token::number &&
                           t_[valueBegin].text.find('.') != std::string::npos;
        if (exact)
            openers_.emplace(valueBegin, "'");
        arguments = std::string(exact ? "'" : "") + ", " + quoteString(sqlTypeName(*typed)) + ", " +
                    quoteString(exact ? "numeric" : operandType(valueBegin, valueEnd));
    } else {
        return false;
    }
    skips_[callBegin] = callBegin + 1;
    openers_.emplace(callBegin + 1, function);
    if (valueBegin > callBegin + 2)
        skips_[callBegin + 2] = valueBegin;
    if (valueEnd < callClose)
        skips_[valueEnd] = callClose;
    closers_.emplace(valueEnd, arguments);
    return true;
}

// CAST(x AS type) converts to an integer or a text as SQL Server does, refusing a text that is no
// number and cutting a text to its length.
void Rewriter::markCasts()
{
    for (std::size_t k = from_; k + 1 < to_; ++k) {
        if (!t_[k].is("CAST") || !t_[k + 1].isSymbol("("))
            continue;
        const std::size_t close = matchingClose(k + 1);
        std::size_t as = SIZE_MAX;
        int depth = 0;
        for (std::size_t m = k + 1; m < close; ++m) {
            depth += t_[m].isSymbol("(") ? 1 : t_[m].isSymbol(")") ? -1 : 0;
            if (depth == 1 && t_[m].is("AS"))
                as = m;
        }
        if (as != SIZE_MAX && as + 1 < close && close < to_)
            markConversion(k, as + 1, k + 2, as, close);
    }
}

// CONVERT(type, x [, style]) as CAST(x AS type); the style only shapes dates and numbers with a
// fraction, which these conversions never produce.
void Rewriter::markConversions()
{
    for (std::size_t k = from_; k + 2 < to_; ++k) {
        if (!t_[k].is("CONVERT") || !t_[k + 1].isSymbol("("))
            continue;
        const std::size_t close = matchingClose(k + 1);
        std::size_t comma = k + 3;
        if (comma < close && t_[comma].isSymbol("("))
            comma = matchingClose(comma) + 1;
        if (close >= to_ || comma >= close || !t_[comma].isSymbol(","))
            continue;
        std::size_t valueEnd = comma + 1;
        for (int depth = 0; valueEnd < close; ++valueEnd) {
            if (depth == 0 && t_[valueEnd].isSymbol(","))
                break;
            depth += t_[valueEnd].isSymbol("(") ? 1 : t_[valueEnd].isSymbol(")") ? -1 : 0;
        }
        markConversion(k, k + 2, comma + 1, valueEnd, close);
    }
}

// The type SQL Server gives an operand in its messages: a quoted text without N is varchar,
// anything else is taken as nvarchar (what the columns hold).
std::string Rewriter::operandType(std::size_t begin, std::size_t end) const
{
    return end == begin + 1 && t_[begin].kind == Token::string && !t_[begin].national ? "varchar" : "nvarchar";
}

// The start of the primary expression whose last token is at last; SIZE_MAX when there is none.
std::size_t Rewriter::primaryStart(std::size_t last) const
{
    const Token& t = t_[last];
    if (t.kind == Token::string || t.kind == Token::number || t.kind == Token::variable ||
        t.kind == Token::systemVariable)
        return last;
    std::size_t k = last;
    if (t.isSymbol(")")) {
        int depth = 0;
        for (;; --k) {
            depth += t_[k].isSymbol(")") ? 1 : t_[k].isSymbol("(") ? -1 : 0;
            if (depth == 0)
                break;
            if (k == from_)
                return SIZE_MAX;
        }
        if (k == from_ || !t_[k - 1].isName() || isKeyword(t_[k - 1]))
            return k;
        --k;  // a call
    } else if (!t.isName() || isKeyword(t)) {
        return SIZE_MAX;
    }
    while (k >= from_ + 2 && dot(k - 1) && t_[k - 2].isName())
        k -= 2;
    return k;
}

bool Rewriter::isAddition(std::size_t k) const
{
    return k > from_ && k + 1 < to_ && t_[k].isSymbol("+") && primaryStart(k - 1) != SIZE_MAX;
}

// SQLite's + only adds numbers; SQL Server's joins two texts and converts a text added to a number
// to that number, refusing a text that is none. A chain a + b + c of primaries becomes
// tds_add(tds_add(a, b), c); one that other arithmetic takes part in is left to SQLite.
void Rewriter::markAdditions()
{
    std::set<std::size_t> chained;
    for (std::size_t k = from_ + 1; k < to_; ++k) {
        if (chained.count(k) || !isAddition(k))
            continue;
        const std::size_t first = primaryStart(k - 1);
        if (first > from_ && isArithmetic(t_[first - 1]))
            continue;
        std::vector<std::size_t> pluses{k};
        std::vector<std::size_t> ends;
        bool alone = true;
        for (;;) {
            const std::size_t end = primaryEnd(pluses.back() + 1);
            ends.push_back(end);
            if (end < to_ && t_[end].isSymbol("+") && isAddition(end)) {
                pluses.push_back(end);
                continue;
            }
            alone = end >= to_ || !isArithmetic(t_[end]);
            break;
        }
        chained.insert(pluses.begin(), pluses.end());
        if (!alone)
            continue;
        std::string types = operandType(first, k);
        for (std::size_t i = 0; i < pluses.size(); ++i) {
            const std::size_t plus = pluses[i];
            openers_.emplace(first, std::string(additionFunction) + "(");
            skips_[plus] = plus + 1;
            openers_.emplace(plus + 1, ", ");
            const std::string right = operandType(plus + 1, ends[i]);
            // Where a conversion's value ends with the addition, the addition closes first.
            closers_.emplace_hint(closers_.lower_bound(ends[i]), ends[i],
                                  ", " + quoteString(types) + ", " + quoteString(right) + ")");
            types = types == "varchar" && right == "varchar" ? "varchar" : "nvarchar";
        }
    }
}

// The (MAX) types, and REPLICATE's bound.
void Rewriter::markLargeValues()
{
    const bool stores = t_[from_].is("CREATE") || t_[from_].is("ALTER");
    for (std::size_t k = from_; k < to_; ++k)
        if (const auto type = maxTypeForSqlite(t_, k, to_, stores); type && !skips_.count(k)) {
            skips_[k] = k + 4;
            openers_.emplace(k, *type);
        }
    for (auto& [before, text] : replicateLimits(t_, from_, to_))
        closers_.emplace(before, std::move(text));
}

// The operand after a comparison, and the one before IN or BETWEEN, carry the collation (SQLite
// takes an explicit collation from either side).
void Rewriter::markComparisons()
{
    const std::string collate = std::string(" COLLATE ") + collationName;
    for (std::size_t k = from_ + 1; k < to_; ++k) {
        const Token& t = t_[k];
        // a IS [NOT] DISTINCT FROM b compares as = does.
        const bool distinctFrom = t.is("FROM") && t_[k - 1].is("DISTINCT") && k >= from_ + 2 &&
                                  (t_[k - 2].is("IS") || t_[k - 2].is("NOT"));
        if ((isComparison(t) && !aliasEquals_.count(k)) || distinctFrom) {
            const std::size_t end = operandEnd(k + 1);
            if (end != SIZE_MAX)
                closers_.emplace(end, collate);
            continue;
        }
        const bool member = t.is("IN") || t.is("BETWEEN") ||
                            (t.is("NOT") && k + 1 < to_ && (t_[k + 1].is("IN") || t_[k + 1].is("BETWEEN")));
        const Token& before = t_[k - 1];
        if (member && !before.is("NOT") &&
            (before.kind == Token::string || before.kind == Token::number || before.isName() || before.isSymbol(")")))
            closers_.emplace(k, collate);
    }
}

void Rewriter::markSortLists()
{
    for (std::size_t k = from_ + 1; k + 1 < to_; ++k) {
        if (t_[k].is("ORDER") && t_[k + 1].is("BY"))
            markSortList(k + 2, orderCollationName);
        else if (t_[k].is("GROUP") && t_[k + 1].is("BY"))
            markSortList(k + 2, collationName);
    }
}

// Each item of the list gets the collation before its ASC or DESC, or at its end.
void Rewriter::markSortList(std::size_t k, const char* collation)
{
    const std::string collate = std::string(" COLLATE ") + collation;
    bool item = false;
    int depth = 0;
    for (; k < to_; ++k) {
        const Token& t = t_[k];
        if (depth == 0 && (t.isSymbol(")") || t.isSymbol(",") || endsList(t) || t.is("ASC") || t.is("DESC"))) {
            if (item && !t_[k - 1].is("COLLATE") && !(k >= 2 && t_[k - 2].is("COLLATE")))
                closers_.emplace(k, collate);
            item = false;
            if (t.isSymbol(",") || t.is("ASC") || t.is("DESC"))
                continue;
            return;
        }
        depth += t.isSymbol("(") ? 1 : t.isSymbol(")") ? -1 : 0;
        item = true;
    }
    if (item)
        closers_.emplace(to_, collate);
}

void Rewriter::markDistinct()
{
    for (std::size_t k = from_; k + 1 < to_; ++k) {
        if (!t_[k].is("DISTINCT"))
            continue;
        if (k > from_ && t_[k - 1].isSymbol("(")) {  // COUNT(DISTINCT x)
            const std::size_t close = matchingClose(k - 1);
            markDistinctItem(k + 1, close, false);
            continue;
        }
        std::size_t begin = k + 1;
        if (auto skip = skips_.find(begin); skip != skips_.end())
            begin = skip->second;
        int depth = 0;
        for (std::size_t m = begin; m <= to_; ++m) {
            const bool end = m == to_ || (depth == 0 && (t_[m].isSymbol(",") || t_[m].isSymbol(")") || endsList(t_[m])));
            if (end) {
                markDistinctItem(begin, m, true);
                begin = m + 1;
                if (m == to_ || !t_[m].isSymbol(","))
                    break;
                continue;
            }
            depth += t_[m].isSymbol("(") ? 1 : t_[m].isSymbol(")") ? -1 : 0;
        }
    }
}

// An item compared under the collation; a selected one keeps the name SQLite would give it
// without one.
void Rewriter::markDistinctItem(std::size_t begin, std::size_t end, bool selected)
{
    if (begin >= end || t_[end - 1].isSymbol("*"))
        return;
    const std::string collate = std::string(" COLLATE ") + collationName;
    if (!selected) {
        closers_.emplace(end, collate);
        return;
    }
    if (end - begin >= 2 && t_[end - 2].is("AS")) {
        closers_.emplace(end - 2, collate);
        return;
    }
    const bool implicitAlias = end - begin >= 2 && t_[end - 1].isName() && !t_[end - 2].isSymbol(".") &&
                               (t_[end - 2].isName() || t_[end - 2].isSymbol(")") || t_[end - 2].kind == Token::string ||
                                t_[end - 2].kind == Token::number);
    if (implicitAlias) {
        closers_.emplace(end - 1, collate);
        return;
    }
    if (!namesItsColumn(t_, begin, end)) {
        closers_.emplace(end, collate);  // an expression, which SQL Server leaves unnamed (ResultColumnNames)
        return;
    }
    closers_.emplace(end, collate + " AS " + doubleQuoted(t_[end - 1].text));
}

// MAX and MIN of a text follow the collation, as SQL Server's do (SQLite's compare as the argument's
// collation says; numbers stay numbers). A selected MAX(x) is unnamed, as any expression.
void Rewriter::markExtremes()
{
    const std::string collate = std::string(" COLLATE ") + collationName;
    for (std::size_t k = from_; k + 2 < to_; ++k) {
        if (!(t_[k].is("MAX") || t_[k].is("MIN")) || !t_[k + 1].isSymbol("(") || (k > from_ && dot(k - 1)))
            continue;
        const std::size_t close = matchingClose(k + 1);
        if (close >= to_ || close == k + 2 || t_[k + 2].isSymbol("*"))
            continue;
        // DISTINCT inside gets the collation with the other DISTINCT items.
        if (t_[k + 2].is("DISTINCT"))
            continue;
        bool single = true;
        int depth = 0;
        for (std::size_t m = k + 2; m < close; ++m) {
            depth += t_[m].isSymbol("(") ? 1 : t_[m].isSymbol(")") ? -1 : 0;
            single = single && !(depth == 0 && t_[m].isSymbol(",")) && !t_[m].is("COLLATE");
        }
        if (!single)
            continue;
        closers_.emplace(close, collate);
    }
}

std::string Rewriter::gapBefore(std::size_t i) const
{
    const std::size_t from = t_[i - 1].end, to = t_[i].begin;
    if (from > to || to > context_.source.size())
        return " ";
    std::string gap(context_.source.substr(from, to - from));
    if (gap.find("--") != std::string::npos || gap.find("/*") != std::string::npos)
        return " ";
    return gap;
}

// Owner and database prefixes ("dbo.T", "db.dbo.T", "db..T" for the current database) and the
// catalog views; how many tokens were taken (0: none).
std::size_t Rewriter::emitPrefixOrView(std::size_t i)
{
    std::size_t length = 0;
    if (const char* table = context_.findView ? context_.findView(t_, from_, i, to_, length) : nullptr) {
        result_.sql += table;
        result_.views.emplace_back(table);
        return length;
    }
    if (nameIs(i, "dbo") && dot(i + 1) && !(i > from_ && dot(i - 1)))
        return 2;
    const bool thisDatabase = t_[i].isName() && sameText(t_[i].text, context_.database) && dot(i + 1);
    if (thisDatabase && dot(i + 2))
        return 3;
    if (thisDatabase && nameIs(i + 2, "dbo") && dot(i + 3))
        return 4;
    return 0;
}

void Rewriter::emitToken(std::size_t i)
{
    const Token& t = t_[i];
    switch (t.kind) {
    case Token::string:
        // SQLite takes no parameter in what a CREATE or ALTER stores (a DEFAULT).
        if (t.text.size() > longestWrittenLiteral && !t_[from_].is("CREATE") && !t_[from_].is("ALTER")) {
            result_.texts.push_back(boundText(t_, i));
            result_.sql += result_.texts.back().parameter;
        } else {
            result_.sql += quoteString(t.text);
        }
        break;
    case Token::quotedName:
        result_.sql += doubleQuoted(t.text);
        break;
    case Token::systemVariable:
        result_.sql += sqlLiteral(systemVariable(t.text, context_.facts).value_or(SystemValue(NullValue{})));
        break;
    case Token::number:
        result_.sql += isBinaryLiteral(t) ? binaryLiteral(t.text) : t.text;
        break;
    default:
        if (t.is("CURRENT_TIMESTAMP"))
            result_.sql += "getdate()";
        else if (t.is("DB_NAME") && i + 2 < to_ && t_[i + 1].isSymbol("(") && t_[i + 2].isSymbol(")"))
            result_.sql += "(" + quoteString(context_.database) + ")";
        else
            result_.sql += t.text;
        break;
    }
}

void Rewriter::emitAll()
{
    std::size_t i = from_;
    while (i < to_) {
        for (auto [k, end] = closers_.equal_range(i); k != end; ++k)
            result_.sql += k->second;
        if (auto skip = skips_.find(i); skip != skips_.end()) {
            // What opens at a token left out still opens there (a divisor that is a CAST).
            const auto [open, openEnd] = openers_.equal_range(i);
            if (open != openEnd && i > from_)
                result_.sql += gapBefore(i);
            for (auto k = open; k != openEnd; ++k)
                result_.sql += k->second;
            i = skip->second;
            result_.sql += ' ';
            continue;
        }
        // What stood between the tokens (blanks, line breaks) stays, so result columns keep the
        // names SQLite derives from the expressions as written.
        if (i > from_)
            result_.sql += gapBefore(i);
        for (auto [k, end] = openers_.equal_range(i); k != end; ++k)
            result_.sql += k->second;
        const std::size_t taken = emitPrefixOrView(i);
        if (taken > 0) {
            i += taken;
            continue;
        }
        emitToken(i);
        i += t_[i].is("DB_NAME") && i + 2 < to_ && t_[i + 1].isSymbol("(") && t_[i + 2].isSymbol(")") ? 3 : 1;
    }
    for (auto [k, end] = closers_.equal_range(to_); k != end; ++k)
        result_.sql += k->second;
    if (!limit_.empty())
        result_.sql += " LIMIT " + limit_;
}

} // namespace

SqliteStatement toSqlite(const std::vector<Token>& tokens, std::size_t from, std::size_t to,
                         const DialectContext& context)
{
    SqliteStatement statement = Rewriter(tokens, from, to, context).run();
    statement.columnTypes = selectListTypes(tokens, from, to, context.findColumnType);
    return statement;
}

} // namespace standin
