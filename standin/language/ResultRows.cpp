#include "standin/language/ResultRows.h"
#include "standin/language/TypedValues.h"
#include "standin/language/LargeValues.h"
#include "text/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace standin {

namespace {

constexpr std::size_t chunkSize = 32 * 1024;

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// UTF-8 pieces of at most about chunkSize bytes that never split a character.
std::vector<std::string_view> pieces(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t cut = std::min(chunkSize, text.size());
        for (int back = 0; back < 3 && cut < text.size() && cut > 1 &&
                           (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
             ++back)
            --cut;
        out.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    return out;
}

Bytes utf16Bytes(std::string_view utf8)
{
    ByteWriter w;
    w.utf16(text::toUtf16(utf8));
    return std::move(w.bytes);
}

std::string numberText(int type, std::int64_t integer, double real)
{
    if (type == SQLITE_INTEGER)
        return std::to_string(integer);
    char number[64];
    std::snprintf(number, sizeof number, "%.15g", real);
    return number;
}

} // namespace

ResultRows::ResultRows(sqlite3_stmt* statement, Reply& reply, std::vector<std::optional<SqlType>> statementTypes)
    : statement_(statement), reply_(reply), columnCount_(sqlite3_column_count(statement)),
      statementTypes_(std::move(statementTypes)), markedAsMax_(static_cast<std::size_t>(columnCount_))
{
    if (statementTypes_.size() != static_cast<std::size_t>(columnCount_))
        statementTypes_.clear();
}

namespace {

SqliteValue sqliteValue(int type, std::int64_t integer, double real, std::string_view bytes)
{
    return {type, integer, real, bytes};
}

bool sentInChunks(const SqlType& type)
{
    return type.length == SqlType::maxLength;
}

} // namespace

// The type the statement gives column c, or the one its table declares it with.
std::optional<SqlType> ResultRows::knownType(int c) const
{
    if (!statementTypes_.empty() && statementTypes_[static_cast<std::size_t>(c)])
        return statementTypes_[static_cast<std::size_t>(c)];
    const char* declared = sqlite3_column_decltype(statement_, c);
    return declared ? parseSqlType(declared) : std::nullopt;
}

// Whether the first rows' values of column c are within the length of its text or binary type:
// SQLite keeps no length, so a longer value stored in a table sends its column as the rows say.
bool ResultRows::gatheredFit(const SqlType& type, int c) const
{
    const bool text = type.kind == SqlType::nvarcharType || type.kind == SqlType::varcharType;
    if (!text && type.kind != SqlType::varbinaryType)
        return true;
    if (sentInChunks(type))
        return false;
    for (std::size_t at = static_cast<std::size_t>(c); at < gathered_.size(); at += static_cast<std::size_t>(columnCount_)) {
        const Cell& cell = gathered_[at];
        if (cell.type != SQLITE_TEXT && cell.type != SQLITE_BLOB)
            continue;
        const std::size_t length = text ? text::toUtf16(cell.bytes).size() : cell.bytes.size();
        if (length > static_cast<std::size_t>(type.length))
            return false;
    }
    return true;
}

ResultRows::Value ResultRows::current(int c) const
{
    Value value{sqlite3_column_type(statement_, c), 0, 0, {}};
    if (value.type == SQLITE_INTEGER) {
        value.integer = sqlite3_column_int64(statement_, c);
    } else if (value.type == SQLITE_FLOAT) {
        value.real = sqlite3_column_double(statement_, c);
    } else if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
        const void* data = value.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(statement_, c))
                                                     : sqlite3_column_blob(statement_, c);
        const int size = sqlite3_column_bytes(statement_, c);
        if (data)
            value.bytes = std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }
    return value;
}

// Steps through the first rows, keeping them; the code of the last step.
int ResultRows::gather()
{
    std::size_t bytes = 0, rows = 0;
    int step = SQLITE_ROW;
    while (rows < gatheredRows && bytes < gatheredBytes && (step = sqlite3_step(statement_)) == SQLITE_ROW) {
        for (int c = 0; c < columnCount_; ++c) {
            const Value value = current(c);
            gathered_.push_back({value.type, value.integer, value.real, std::string(value.bytes)});
            if (isMarkedAsMax(sqlite3_column_value(statement_, c)))
                markedAsMax_[static_cast<std::size_t>(c)] = true;
            bytes += value.bytes.size() + sizeof(Cell);
        }
        ++rows;
    }
    return step;
}

void ResultRows::typeColumn(Column& column, int c, bool complete) const
{
    bool anyText = false, anyBlob = false, anyReal = false, anyInteger = false, wide = false;
    std::size_t longest = 0;
    for (std::size_t at = static_cast<std::size_t>(c); at < gathered_.size(); at += static_cast<std::size_t>(columnCount_)) {
        const Cell& cell = gathered_[at];
        anyInteger = anyInteger || cell.type == SQLITE_INTEGER;
        wide = wide || (cell.type == SQLITE_INTEGER && !fitsInt32(cell.integer));
        anyReal = anyReal || cell.type == SQLITE_FLOAT;
        anyText = anyText || cell.type == SQLITE_TEXT;
        anyBlob = anyBlob || cell.type == SQLITE_BLOB;
        if (cell.type == SQLITE_TEXT)
            longest = std::max(longest, utf16Length(cell.bytes) * 2);
        else if (cell.type == SQLITE_BLOB)
            longest = std::max(longest, cell.bytes.size());
    }
    if (anyBlob && !anyText && !anyReal && !anyInteger) {
        column.kind = Column::binary;
    } else if (anyText || anyBlob) {
        column.kind = Column::text;
    } else if (anyReal) {
        column.kind = Column::real;
    } else if (anyInteger) {
        column.kind = wide || !complete ? Column::integer8 : Column::integer4;
    } else {
        const char* declared = sqlite3_column_decltype(statement_, c);
        const std::string type = text::upperAscii(declared ? declared : "");
        column.kind = type.find("INT") != std::string::npos ? Column::integer8 : Column::text;
    }
    // Rows yet to come may hold longer values.
    const bool ofMaxType = declaredAsMax(sqlite3_column_decltype(statement_, c)) || markedAsMax_[static_cast<std::size_t>(c)];
    column.large = longest > dataType::longestShort || !complete || ofMaxType;
}

void ResultRows::typeColumns(bool complete)
{
    columns_.assign(static_cast<std::size_t>(columnCount_), Column{});
    for (int c = 0; c < columnCount_; ++c) {
        Column& column = columns_[static_cast<std::size_t>(c)];
        const char* name = sqlite3_column_name(statement_, c);
        column.name = name ? name : "";
        column.type = knownType(c);
        if (column.type && !gatheredFit(*column.type, c))
            column.type.reset();
        if (!column.type)
            typeColumn(column, c, complete);
    }
}

void ResultRows::sendMetadata()
{
    ByteWriter& out = reply_.bytes();
    out.u8(token::colMetadata);
    out.u16(static_cast<std::uint16_t>(columnCount_));
    for (const Column& column : columns_) {
        out.u32(0);  // user type
        out.u16(nullableColumn);
        if (column.type) {
            writeTypeInfo(out, *column.type);
            out.bVarchar(column.name);
            continue;
        }
        switch (column.kind) {
        case Column::integer4: out.u8(tdsType::intN); out.u8(4); break;
        case Column::integer8: out.u8(tdsType::intN); out.u8(8); break;
        case Column::real: out.u8(tdsType::floatN); out.u8(8); break;
        case Column::text:
            out.u8(tdsType::nVarChar);
            out.u16(column.large ? dataType::maxLength : dataType::longestShort);
            out.raw(collationBytes, sizeof collationBytes);
            break;
        case Column::binary:
            out.u8(tdsType::bigVarBinary);
            out.u16(column.large ? dataType::maxLength : dataType::longestShort);
            break;
        }
        out.bVarchar(column.name);
    }
}

// A value that the type its column was given from the first rows cannot hold.
std::optional<ServerError> ResultRows::misfit(const Column& column, const Value& value) const
{
    if (column.type) {
        const auto converted = convertTo(*column.type, sqliteValue(value.type, value.integer, value.real, value.bytes));
        if (const auto* error = std::get_if<ServerError>(&converted))
            return *error;
        return std::nullopt;
    }
    const bool integerColumn = column.kind == Column::integer4 || column.kind == Column::integer8;
    if (value.type == SQLITE_NULL || column.kind == Column::text)
        return std::nullopt;
    if (integerColumn && value.type == SQLITE_TEXT)
        return ServerError{245, 1, severity::user,
                           "Conversion failed when converting the nvarchar value '" + std::string(value.bytes) +
                               "' to data type bigint."};
    const bool fits = (integerColumn && value.type == SQLITE_INTEGER) ||
                      (column.kind == Column::real && (value.type == SQLITE_INTEGER || value.type == SQLITE_FLOAT)) ||
                      (column.kind == Column::binary && value.type == SQLITE_BLOB);
    if (fits)
        return std::nullopt;
    return ServerError{8114, 5, severity::user, "Error converting data type to the type of the result column."};
}

void ResultRows::sendBytes(const Column& column, std::string_view bytes)
{
    ByteWriter& out = reply_.bytes();
    if (!column.large) {
        out.usVarbyte(bytes.data(), bytes.size());
        return;
    }
    out.u64(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        out.lVarbyte(bytes.data() + at, std::min(chunkSize, bytes.size() - at));
        reply_.flushIfLarge();
    }
    out.u32(0);
}

void ResultRows::sendText(const Column& column, std::string_view utf8)
{
    ByteWriter& out = reply_.bytes();
    if (!column.large) {
        const Bytes data = utf16Bytes(utf8);
        out.usVarbyte(data.data(), data.size());
        return;
    }
    const auto parts = pieces(utf8);
    std::uint64_t total = 0;
    for (auto part : parts)
        total += text::toUtf16(part).size() * 2;
    out.u64(total);
    for (auto part : parts) {
        const Bytes data = utf16Bytes(part);
        out.lVarbyte(data.data(), data.size());
        reply_.flushIfLarge();
    }
    out.u32(0);
}

void ResultRows::sendValue(const Column& column, const Value& value)
{
    ByteWriter& out = reply_.bytes();
    const bool null = value.type == SQLITE_NULL;
    if (column.type) {
        const auto converted = convertTo(*column.type, sqliteValue(value.type, value.integer, value.real, value.bytes));
        writeTypedValue(out, *column.type, std::get<TypedValue>(converted));
        return;
    }
    switch (column.kind) {
    case Column::integer4:
    case Column::integer8: {
        const std::uint8_t size = column.kind == Column::integer4 ? 4 : 8;
        out.u8(null ? 0 : size);
        if (!null && size == 4)
            out.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(value.integer)));
        else if (!null)
            out.u64(static_cast<std::uint64_t>(value.integer));
        break;
    }
    case Column::real: {
        out.u8(null ? 0 : 8);
        if (null)
            break;
        const double real = value.type == SQLITE_INTEGER ? static_cast<double>(value.integer) : value.real;
        std::uint64_t bits;
        std::memcpy(&bits, &real, sizeof bits);
        out.u64(bits);
        break;
    }
    case Column::text:
    case Column::binary:
        if (null && column.large)
            out.u64(dataType::nullChunked);
        else if (null)
            out.u16(dataType::nullShort);
        else if (column.kind == Column::binary)
            sendBytes(column, value.bytes);
        else if (value.type == SQLITE_INTEGER || value.type == SQLITE_FLOAT)
            sendText(column, numberText(value.type, value.integer, value.real));
        else
            sendText(column, value.bytes);
        break;
    }
}

std::optional<ServerError> ResultRows::sendCurrentRow()
{
    for (int c = 0; c < columnCount_; ++c)
        if (auto failure = misfit(columns_[static_cast<std::size_t>(c)], current(c)))
            return failure;
    reply_.bytes().u8(token::row);
    for (int c = 0; c < columnCount_; ++c)
        sendValue(columns_[static_cast<std::size_t>(c)], current(c));
    reply_.flushIfLarge();
    return std::nullopt;
}

SentRows ResultRows::send()
{
    SentRows sent{gather(), 0, std::nullopt};
    if (sent.lastStep != SQLITE_ROW && sent.lastStep != SQLITE_DONE)
        return sent;
    typeColumns(sent.lastStep == SQLITE_DONE);
    const std::size_t columns = static_cast<std::size_t>(columnCount_);
    // A value of the first rows that its column's type cannot hold ends the statement before its rows.
    for (std::size_t at = 0; at < gathered_.size(); ++at)
        if ((sent.failure = misfit(columns_[at % columns], gathered_[at].view())))
            return sent;
    sendMetadata();
    for (std::size_t at = 0; at < gathered_.size(); at += columns, ++sent.rows) {
        reply_.bytes().u8(token::row);
        for (std::size_t c = 0; c < columns; ++c)
            sendValue(columns_[c], gathered_[at + c].view());
        reply_.flushIfLarge();
    }
    gathered_.clear();
    gathered_.shrink_to_fit();
    if (sent.lastStep == SQLITE_DONE)
        return sent;
    while ((sent.lastStep = sqlite3_step(statement_)) == SQLITE_ROW) {
        if ((sent.failure = sendCurrentRow()))
            return sent;
        ++sent.rows;
    }
    return sent;
}

} // namespace standin
