#pragma once

// The rows of a SELECT as TDS result tokens. SQLite types each value, not each column, so the
// first rows (up to a bound) are gathered to give each column the type that fits them all; the rest
// follow as they come, with memory bounded by the gathered rows and one value. A column whose type
// the statement decides, or one of a table declared with a type of SQL Server's, is sent as that type.

#include "standin/language/BatchSplitter.h"
#include "standin/language/SqlTypes.h"
#include "standin/wire/Reply.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace standin {

struct SentRows {
    int lastStep;  // SQLITE_DONE once every row is sent
    std::uint64_t rows = 0;
    std::optional<ServerError> failure;  // a later value that its column's type cannot hold
};

class ResultRows {
public:
    // `statementTypes`: the types the statement gives its columns (ExpressionTypes), if any.
    ResultRows(sqlite3_stmt* statement, Reply& reply, std::vector<std::optional<SqlType>> statementTypes = {});
    SentRows send();

    static constexpr std::size_t gatheredRows = 1000;
    static constexpr std::size_t gatheredBytes = std::size_t{1} << 20;

private:
    // One value as SQLite gives it; the bytes of a TEXT or BLOB stay where they are.
    struct Value {
        int type;
        std::int64_t integer = 0;
        double real = 0;
        std::string_view bytes;
    };
    // A value of the gathered rows, with its own copy of the bytes.
    struct Cell {
        int type;
        std::int64_t integer = 0;
        double real = 0;
        std::string bytes;
        Value view() const { return {type, integer, real, bytes}; }
    };
    struct Column {
        enum Kind { integer4, integer8, real, text, binary } kind = text;
        bool large = false;  // sent as a (MAX) type, in chunks
        std::optional<SqlType> type;  // SQL Server's, when known: sent as it, kind unused
        std::string name;
    };

    int gather();
    void typeColumns(bool complete);
    void typeColumn(Column& column, int c, bool complete) const;
    void sendMetadata();
    Value current(int c) const;
    std::optional<ServerError> misfit(const Column& column, const Value& value) const;
    std::optional<SqlType> knownType(int c) const;
    bool gatheredFit(const SqlType& type, int c) const;
    std::optional<ServerError> sendCurrentRow();
    void sendValue(const Column& column, const Value& value);
    void sendBytes(const Column& column, std::string_view bytes);
    void sendText(const Column& column, std::string_view utf8);

    sqlite3_stmt* statement_;
    Reply& reply_;
    int columnCount_;
    std::vector<std::optional<SqlType>> statementTypes_;
    std::vector<Column> columns_;
    std::vector<Cell> gathered_;
    std::vector<bool> markedAsMax_;  // columns with a value marked as of a (MAX) type
};

} // namespace standin
