#include "standin/catalogue/DeclaredTypes.h"

#include "text/Text.h"

#include <cstdlib>

namespace standin {

namespace {

struct Declaration {
    std::string base;          // upper case, without its sizes
    std::optional<int> first;  // (n) or (p, ...), -1 for MAX
    std::optional<int> second; // (p, s)
};

Declaration parse(const std::string& declared)
{
    Declaration d;
    const std::string upper = text::upperAscii(declared);
    const auto open = upper.find('(');
    d.base = upper.substr(0, open);
    while (!d.base.empty() && d.base.back() == ' ')
        d.base.pop_back();
    if (open == std::string::npos)
        return d;
    const std::string sizes = upper.substr(open + 1);
    if (sizes.find("MAX") != std::string::npos) {
        d.first = -1;
        return d;
    }
    char* end = nullptr;
    d.first = static_cast<int>(std::strtol(sizes.c_str(), &end, 10));
    if (end && *end == ',')
        d.second = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    return d;
}

// A fixed-size number type: name, system type, bytes, precision, scale, ODBC type, ODBC
// precision and length, SS_DATA_TYPE for NOT NULL and for nullable columns.
struct NumberType {
    const char* declared;
    const char* name;
    int systemTypeId, maxLength, precision, scale, odbcType, odbcPrecision, odbcLength, ssNotNull, ssNullable, radix;
};

const NumberType numberTypes[] = {
    {"INTEGER", "int", 56, 4, 10, 0, 4, 10, 4, 56, 38, 10},
    {"INT", "int", 56, 4, 10, 0, 4, 10, 4, 56, 38, 10},
    {"BIGINT", "bigint", 127, 8, 19, 0, -5, 19, 8, 108, 108, 10},
    {"SMALLINT", "smallint", 52, 2, 5, 0, 5, 5, 2, 52, 38, 10},
    {"TINYINT", "tinyint", 48, 1, 3, 0, -6, 3, 1, 48, 38, 10},
    {"BIT", "bit", 104, 1, 1, 0, -7, 1, 1, 50, 50, 0},
    {"REAL", "real", 59, 4, 24, 0, 7, 7, 4, 59, 109, 2},
    {"FLOAT", "float", 62, 8, 53, 0, 6, 15, 8, 62, 109, 2},
    {"DOUBLE", "float", 62, 8, 53, 0, 6, 15, 8, 62, 109, 2},
    {"MONEY", "money", 60, 8, 19, 4, 3, 19, 21, 60, 110, 10},
};

struct TextType {
    const char* declared;
    const char* name;
    int systemTypeId, bytesPerCharacter, odbcType, ssDataType;
};

const TextType textTypes[] = {
    {"NVARCHAR", "nvarchar", 231, 2, -9, 39}, {"NCHAR", "nchar", 239, 2, -8, 47},
    {"VARCHAR", "varchar", 167, 1, 12, 39},   {"CHAR", "char", 175, 1, 1, 47},
};

} // namespace

CatalogType catalogType(const std::string& declared, bool nullable)
{
    const Declaration d = parse(declared);
    CatalogType type;
    for (const NumberType& n : numberTypes)
        if (d.base == n.declared) {
            type.name = n.name;
            type.systemTypeId = n.systemTypeId;
            type.maxLength = n.maxLength;
            type.precision = n.precision;
            type.scale = n.scale;
            type.odbcType = type.sqlDataType = n.odbcType;
            type.odbcPrecision = n.odbcPrecision;
            type.odbcLength = n.odbcLength;
            type.ssDataType = nullable ? n.ssNullable : n.ssNotNull;
            if (n.radix)
                type.radix = n.radix;
            return type;
        }
    if (d.base == "DECIMAL" || d.base == "NUMERIC") {
        const int precision = d.first.value_or(18), scale = d.second.value_or(0);
        const bool decimal = d.base == "DECIMAL";
        type.name = decimal ? "decimal" : "numeric";
        type.systemTypeId = decimal ? 106 : 108;
        type.maxLength = precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
        type.precision = type.odbcPrecision = precision;
        type.scale = scale;
        type.odbcType = type.sqlDataType = decimal ? 3 : 2;
        type.odbcLength = precision + 2;
        type.ssDataType = decimal ? (nullable ? 106 : 55) : (nullable ? 108 : 63);
        type.radix = 10;
        return type;
    }
    if (d.base == "DATETIME" || d.base == "DATE") {
        const bool date = d.base == "DATE";
        type.name = date ? "date" : "datetime";
        type.systemTypeId = date ? 40 : 61;
        type.maxLength = date ? 3 : 8;
        type.precision = date ? 10 : 23;
        type.scale = date ? 0 : 3;
        // ODBC 2 knows no date: sp_columns gives it as nvarchar.
        type.odbcType = date ? -9 : 11;
        type.sqlDataType = date ? -9 : 9;
        type.odbcPrecision = date ? 10 : 23;
        type.odbcLength = date ? 20 : 16;
        if (!date)
            type.datetimeSub = 3;
        type.ssDataType = date ? 0 : (nullable ? 111 : 61);
        return type;
    }
    if (d.base == "BLOB" || d.base == "VARBINARY" || d.base == "BINARY") {
        const bool fixed = d.base == "BINARY";
        const int length = d.first.value_or(d.base == "BLOB" ? -1 : 1);
        type.name = fixed ? "binary" : "varbinary";
        type.systemTypeId = fixed ? 173 : 165;
        type.maxLength = length;
        type.characters = type.octets = length;
        type.odbcType = type.sqlDataType = fixed ? -2 : -3;
        type.odbcPrecision = type.odbcLength = length < 0 ? 0 : length;
        type.ssDataType = fixed ? 45 : 37;
        return type;
    }
    // The texts; TEXT and a declaration SQL Server has no type for hold Unicode text of any length.
    TextType chosen = textTypes[0];
    std::optional<int> length = -1;
    for (const TextType& t : textTypes)
        if (d.base == t.declared) {
            chosen = t;
            length = d.first.value_or(1);
        }
    type.name = chosen.name;
    type.systemTypeId = chosen.systemTypeId;
    type.maxLength = *length < 0 ? -1 : *length * chosen.bytesPerCharacter;
    type.characters = length;
    type.octets = type.maxLength;
    type.odbcType = type.sqlDataType = chosen.odbcType;
    type.odbcPrecision = *length < 0 ? 0 : *length;
    type.odbcLength = *length < 0 ? 0 : type.maxLength;
    type.ssDataType = chosen.ssDataType;
    type.text = true;
    return type;
}

} // namespace standin
