#pragma once

// A column's declared type as the catalog views describe it: the SQL Server type its declaration
// names (INTEGER is int, TEXT is nvarchar(max), a declaration SQL Server has no type for is
// nvarchar(max)), with the sizes that sys.columns, INFORMATION_SCHEMA.COLUMNS and sp_columns give.

#include <optional>
#include <string>

namespace standin {

struct CatalogType {
    std::string name;             // int, nvarchar, ...
    int systemTypeId = 0;         // sys.types
    int maxLength = 0;            // sys.columns: bytes, -1 for (max)
    int precision = 0, scale = 0; // sys.columns
    std::optional<int> characters;  // of a text type: its length (-1 for max)
    std::optional<int> octets;      // of a text type: its length in bytes (-1 for max)
    std::optional<int> radix;       // of a number: 10 (or 2 for float and real)
    int odbcType = 0;             // sp_columns DATA_TYPE (ODBC 2)
    int odbcPrecision = 0;        // sp_columns PRECISION
    int odbcLength = 0;           // sp_columns LENGTH
    int sqlDataType = 0;          // sp_columns SQL_DATA_TYPE
    std::optional<int> datetimeSub;  // sp_columns SQL_DATETIME_SUB
    int ssDataType = 0;           // sp_columns SS_DATA_TYPE (nullable columns of fixed types differ)
    bool text = false;            // has the server's collation
};

CatalogType catalogType(const std::string& declared, bool nullable);

} // namespace standin
