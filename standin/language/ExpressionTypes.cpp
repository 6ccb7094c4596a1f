#include "standin/language/ExpressionTypes.h"

#include "standin/language/SelectList.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <algorithm>

namespace standin {

namespace {

constexpr int conversionTextLength = 30;  // CAST(x AS varchar) without a length

// SQL Server's type of a literal: an integer within int is int, a longer one or one with a point
// numeric of its digits, one with an exponent float, 0x... varbinary, '...' varchar and N'...'
// nvarchar of its length.
std::optional<SqlType> literalType(const Token& t)
{
    SqlType type;
    if (t.kind == Token::string) {
        const std::size_t units = text::toUtf16(t.text).size();
        type.kind = t.national ? SqlType::nvarcharType : SqlType::varcharType;
        const std::size_t longest = t.national ? 4000 : 8000;
        type.length = units > longest ? SqlType::maxLength : static_cast<int>(std::max<std::size_t>(units, 1));
        return type;
    }
    if (t.kind == Token::word && t.is("NULL")) {
        type.kind = SqlType::intType;
        return type;
    }
    if (t.kind != Token::number)
        return std::nullopt;
    if (isBinaryLiteral(t)) {
        type.kind = SqlType::varbinaryType;
        type.length = static_cast<int>(std::max<std::size_t>((t.text.size() - 1) / 2, 1));
        return type;
    }
    if (t.text.find_first_of("eE") != std::string::npos) {
        type.kind = SqlType::floatType;
        return type;
    }
    const std::size_t point = t.text.find('.');
    if (point == std::string::npos && t.text.size() <= 10 && std::stoll(t.text) <= 2147483647) {
        type.kind = SqlType::intType;
        return type;
    }
    const std::string whole = t.text.substr(0, point);
    const int scale = point == std::string::npos ? 0 : static_cast<int>(t.text.size() - point - 1);
    const int wholeDigits = static_cast<int>(whole.size() - std::min(whole.find_first_not_of('0'), whole.size()));
    type.kind = SqlType::numericType;
    type.scale = scale;
    type.precision = std::clamp(wholeDigits + scale, 1, 38);
    return type;
}

std::optional<SqlType> expressionType(const std::vector<Token>& t, std::size_t begin, std::size_t end,
                                      const ColumnTypeFinder& findColumn);

// A column's name, bare or after its table's: c, t.c.
bool isColumn(const std::vector<Token>& t, std::size_t begin, std::size_t end)
{
    const Token& last = t[end - 1];
    return last.isName() && !last.is("NULL") && !last.is("CURRENT_TIMESTAMP") &&
           (end - begin == 1 || (end - begin == 3 && t[begin].isName() && t[begin + 1].isSymbol(".")));
}

// An operand as the decimal it is taken for beside a decimal: an int is decimal(10,0), a bigint
// decimal(19,0), money decimal(19,4).
std::optional<SqlType> asDecimal(const SqlType& type)
{
    SqlType decimal;
    decimal.kind = SqlType::decimalType;
    switch (type.kind) {
    case SqlType::intType: decimal.precision = 10; break;
    case SqlType::bigintType: decimal.precision = 19; break;
    case SqlType::moneyType: decimal.precision = 19; decimal.scale = 4; break;
    case SqlType::decimalType:
    case SqlType::numericType: return type;
    default: return std::nullopt;
    }
    return decimal;
}

// The precision and scale of a decimal result beyond 38 digits, as SQL Server cuts them: for + and
// -, the integral part is kept and the scale gives way; for *, / and %, the scale is kept up to 6
// digits where the integral part needs more than 32.
SqlType withinPrecision(int precision, int scale, bool additive)
{
    SqlType result;
    result.kind = SqlType::decimalType;
    if (precision > 38) {
        const int integral = precision - scale;
        if (additive)
            scale = std::max(0, 38 - integral);
        else
            scale = integral < 32 ? std::min(scale, 38 - integral) : std::min(scale, 6);
        precision = 38;
    }
    result.precision = precision;
    result.scale = scale;
    return result;
}

// The type SQL Server gives a op b ("Precision, scale, and length (Transact-SQL)", "Data type
// precedence (Transact-SQL)"): integers stay integers (bigint beside a bigint), a float makes a
// float, money with integers or money stays money, and a decimal makes a decimal of the precision
// and scale the operation needs; two texts joined make a text, a text beside a number the number.
// nullopt for the rest.
std::optional<SqlType> operationType(char op, const SqlType& left, const SqlType& right)
{
    const auto isInteger = [](const SqlType& type) {
        return type.kind == SqlType::intType || type.kind == SqlType::bigintType;
    };
    const auto isNumber = [&](const SqlType& type) {
        return isInteger(type) || type.kind == SqlType::floatType || type.kind == SqlType::moneyType ||
               type.kind == SqlType::decimalType || type.kind == SqlType::numericType;
    };
    const auto isText = [](const SqlType& type) {
        return type.kind == SqlType::varcharType || type.kind == SqlType::nvarcharType;
    };
    SqlType result;
    // Two texts joined: varchar when both are, of both lengths together, up to the longest a
    // type holds without (MAX).
    if (op == '+' && isText(left) && isText(right)) {
        const bool national = left.kind == SqlType::nvarcharType || right.kind == SqlType::nvarcharType;
        result.kind = national ? SqlType::nvarcharType : SqlType::varcharType;
        const bool max = left.length == SqlType::maxLength || right.length == SqlType::maxLength;
        result.length = max ? SqlType::maxLength : std::min(left.length + right.length, national ? 4000 : 8000);
        return result;
    }
    // A text beside a number is converted to the number, which gives the type.
    if (isText(left) && isNumber(right))
        return right;
    if (isNumber(left) && isText(right))
        return left;
    if (!isNumber(left) || !isNumber(right))
        return std::nullopt;
    if (isInteger(left) && isInteger(right)) {
        result.kind = left.kind == SqlType::bigintType || right.kind == SqlType::bigintType ? SqlType::bigintType
                                                                                             : SqlType::intType;
        return result;
    }
    if (left.kind == SqlType::floatType || right.kind == SqlType::floatType) {
        result.kind = SqlType::floatType;
        return result;
    }
    const auto isDecimal = [](const SqlType& type) {
        return type.kind == SqlType::decimalType || type.kind == SqlType::numericType;
    };
    if (!isDecimal(left) && !isDecimal(right)) {
        result.kind = SqlType::moneyType;
        return result;
    }
    const SqlType a = *asDecimal(left), b = *asDecimal(right);
    const int p1 = a.precision, s1 = a.scale, p2 = b.precision, s2 = b.scale;
    switch (op) {
    case '+':
    case '-':
        result = withinPrecision(std::max(s1, s2) + std::max(p1 - s1, p2 - s2) + 1, std::max(s1, s2), true);
        break;
    case '*':
        result = withinPrecision(p1 + p2 + 1, s1 + s2, false);
        break;
    case '/': {
        const int scale = std::max(6, s1 + p2 + 1);
        result = withinPrecision(p1 - s1 + s2 + scale, scale, false);
        break;
    }
    default:
        result = withinPrecision(std::min(p1 - s1, p2 - s2) + std::max(s1, s2), std::max(s1, s2), false);
        break;
    }
    // A numeric literal's kind goes on unless a decimal takes part.
    if (left.kind != SqlType::decimalType && right.kind != SqlType::decimalType)
        result.kind = SqlType::numericType;
    return result;
}

// a + b, a - b, a * b, a / b, a % b: the type of the operation, *, / and % before + and -, each
// from the left.
std::optional<SqlType> arithmeticType(const std::vector<Token>& t, std::size_t begin, std::size_t end,
                                      const ColumnTypeFinder& findColumn)
{
    std::vector<std::size_t> operators;
    int depth = 0;
    for (std::size_t k = begin; k < end; ++k) {
        depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
        const bool arithmetic = t[k].isSymbol("+") || t[k].isSymbol("-") || t[k].isSymbol("*") || t[k].isSymbol("/") ||
                                t[k].isSymbol("%");
        const bool afterOperand =
            k > begin && (t[k - 1].kind == Token::number || t[k - 1].kind == Token::string ||
                          t[k - 1].kind == Token::variable || t[k - 1].isName() || t[k - 1].isSymbol(")"));
        if (depth == 0 && arithmetic && afterOperand)
            operators.push_back(k);
    }
    if (operators.empty())
        return std::nullopt;
    // The last + or - outside parentheses is the operation done last; without one, the last *, / or %.
    const auto additive = std::find_if(operators.rbegin(), operators.rend(),
                                       [&](std::size_t k) { return t[k].isSymbol("+") || t[k].isSymbol("-"); });
    const std::size_t op = additive != operators.rend() ? *additive : operators.back();
    const auto left = expressionType(t, begin, op, findColumn);
    const auto right = expressionType(t, op + 1, end, findColumn);
    if (!left || !right)
        return std::nullopt;
    return operationType(t[op].text[0], *left, *right);
}

std::optional<SqlType> expressionType(const std::vector<Token>& t, std::size_t begin, std::size_t end,
                                      const ColumnTypeFinder& findColumn)
{
    if (begin >= end)
        return std::nullopt;
    if (t[begin].isSymbol("(") && matchingClose(t, begin, end) == end - 1)
        return expressionType(t, begin + 1, end - 1, findColumn);
    if (end - begin == 2 && (t[begin].isSymbol("-") || t[begin].isSymbol("+")) && t[begin + 1].kind == Token::number)
        return literalType(t[begin + 1]);
    if (isColumn(t, begin, end))
        return findColumn ? findColumn(t[end - 1].text) : std::nullopt;
    if (end - begin == 1 && t[begin].kind == Token::variable)
        return findColumn ? findColumn(t[begin].text) : std::nullopt;
    if (end - begin == 1)
        return t[begin].is("CURRENT_TIMESTAMP") ? parseSqlType("datetime") : literalType(t[begin]);
    const bool call =
        t[begin].kind == Token::word && t[begin + 1].isSymbol("(") && matchingClose(t, begin + 1, end) == end - 1;
    if (!call)
        return arithmeticType(t, begin, end, findColumn);
    if (end - begin == 3 && (t[begin].is("GETDATE") || t[begin].is("GETUTCDATE")))
        return parseSqlType("datetime");
    if (end - begin == 3 && t[begin].is("SYSDATETIME"))
        return parseSqlType("datetime2");
    std::size_t typeEnd = 0;
    if (t[begin].is("CONVERT"))
        return typeNamedAt(t, begin + 2, end, typeEnd, conversionTextLength);
    if (t[begin].is("CAST")) {
        int depth = 0;
        for (std::size_t k = begin + 1; k < end; ++k) {
            depth += t[k].isSymbol("(") ? 1 : t[k].isSymbol(")") ? -1 : 0;
            if (depth == 1 && t[k].is("AS"))
                return typeNamedAt(t, k + 1, end, typeEnd, conversionTextLength);
        }
    }
    return std::nullopt;
}

// The item without its alias: "expr AS name", "expr name", "name = expr".
std::optional<SqlType> itemType(const std::vector<Token>& t, std::size_t begin, std::size_t end,
                                const ColumnTypeFinder& findColumn)
{
    if (end - begin >= 3 && t[begin].isName() && t[begin + 1].isSymbol("="))
        begin += 2;
    else if (end - begin >= 3 && t[end - 2].is("AS"))
        end -= 2;
    else if (end - begin >= 2 && t[end - 1].isName() &&
             (t[end - 2].isSymbol(")") || t[end - 2].kind == Token::number || t[end - 2].kind == Token::string))
        end -= 1;
    // A column alone has the type SQLite declares for it, which also follows it through a subquery.
    if (isColumn(t, begin, end))
        return std::nullopt;
    return expressionType(t, begin, end, findColumn);
}

} // namespace

bool isBinaryLiteral(const Token& token)
{
    return token.kind == Token::number && token.text.size() >= 2 && token.text[0] == '0' &&
           (token.text[1] == 'x' || token.text[1] == 'X');
}

std::optional<SqlType> typeNamedAt(const std::vector<Token>& t, std::size_t begin, std::size_t to, std::size_t& end,
                                   int textLength)
{
    if (begin >= to || !t[begin].isName())
        return std::nullopt;
    end = begin + 1;
    std::string name = t[begin].text;
    if (end < to && t[end].isSymbol("(")) {
        const std::size_t close = matchingClose(t, end, to);
        if (close >= to)
            return std::nullopt;
        for (std::size_t k = end; k <= close; ++k)
            name += t[k].text;
        end = close + 1;
    }
    return parseSqlType(name, textLength);
}

std::vector<std::optional<SqlType>> selectListTypes(const std::vector<Token>& t, std::size_t from, std::size_t to,
                                                    const ColumnTypeFinder& findColumn)
{
    std::vector<std::optional<SqlType>> types;
    if (from >= to || !t[from].is("SELECT"))
        return types;
    for (const auto& [begin, end] : selectItems(t, from, to)) {
        if (t[end - 1].isSymbol("*"))
            return {};
        types.push_back(itemType(t, begin, end, findColumn));
    }
    return types;
}

ColumnTypeFinder declaredColumnTypes(sqlite3* db, const std::vector<Token>& tokens, std::size_t from, std::size_t to)
{
    std::vector<std::string> names;
    for (std::size_t k = from; k < to; ++k)
        if (tokens[k].isName())
            names.push_back(tokens[k].text);
    return [db, names](const std::string& column) -> std::optional<SqlType> {
        std::optional<SqlType> found;
        for (const std::string& table : names) {
            const char* declared = nullptr;
            if (sqlite3_table_column_metadata(db, "main", table.c_str(), column.c_str(), &declared, nullptr, nullptr,
                                              nullptr, nullptr) != SQLITE_OK || !declared)
                continue;
            const auto type = parseSqlType(declared);
            if (!type || (found && *found != *type))
                return std::nullopt;
            found = type;
        }
        return found;
    };
}

} // namespace standin
