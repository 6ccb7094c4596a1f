#include "standin/wire/RpcRequest.h"

#include "standin/wire/Calendar.h"
#include "text/Text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace standin {

namespace {

// Thrown while reading one parameter; becomes SQL Server's error for the request.
struct Malformed {
    std::uint32_t number;
};

constexpr std::uint32_t unknownType = 8009;
constexpr std::uint32_t invalidLength = 8016;
constexpr std::uint32_t invalidName = 8004;
constexpr std::uint32_t tooManyParameters = 8003;
constexpr std::size_t mostParameters = 2100;

constexpr std::uint8_t batchSeparator = 0xFF;     // between the calls of one request
constexpr std::uint8_t oldBatchSeparator = 0x80;  // the same, as clients of older versions send it
constexpr std::uint64_t plpNull = ~std::uint64_t{0};
constexpr std::uint64_t plpUnknownLength = ~std::uint64_t{0} - 1;
constexpr std::uint16_t shortNull = 0xFFFF;
constexpr std::uint32_t longNull = 0xFFFFFFFF;
constexpr std::size_t collationLength = 5;
constexpr std::uint8_t latin1Collation[collationLength] = {0x09, 0x04, 0xD0, 0x00, 0x34};

const long long daysTo1900 = daysFromCivil(1900, 1, 1);
const long long daysTo0001 = daysFromCivil(1, 1, 1);

long long powerOfTen(int exponent)
{
    long long value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

// The bytes a time of the given scale takes.
std::size_t timeBytes(std::uint8_t scale)
{
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

std::string dateText(long long daysSince1970)
{
    const CivilDate civil = civilFromDays(daysSince1970);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", civil.year, civil.month, civil.day);
    return text;
}

// HH:MM:SS with `digits` digits of the fraction, from a count of 10^-scale seconds.
std::string timeText(unsigned long long units, std::uint8_t scale, int digits)
{
    const unsigned long long perSecond = static_cast<unsigned long long>(powerOfTen(scale));
    const unsigned long long seconds = units / perSecond;
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    std::string out = text;
    if (digits > 0) {
        std::snprintf(text, sizeof text, "%0*llu", static_cast<int>(scale % 8), units % perSecond);
        std::string fraction = std::string(text) + std::string(7, '0');
        out += "." + fraction.substr(0, static_cast<std::size_t>(digits));
    }
    return out;
}

unsigned long long littleEndian(const std::uint8_t* bytes, std::size_t size)
{
    unsigned long long value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | bytes[i - 1];
    return value;
}

std::string latin1ToUtf8(const std::uint8_t* bytes, std::size_t size)
{
    std::u16string wide(bytes, bytes + size);
    return text::toUtf8(wide);
}

WireValue integerValue(long long v) { return {WireValue::Kind::integer, v, 0, {}}; }
WireValue realValue(double v) { return {WireValue::Kind::real, 0, v, {}}; }
WireValue textValue(std::string v) { return {WireValue::Kind::text, 0, 0, std::move(v)}; }

bool isCharType(std::uint8_t type)
{
    return type == tdsType::bigVarChar || type == tdsType::bigChar || type == tdsType::nVarChar || type == tdsType::nChar ||
           type == tdsType::text || type == tdsType::nText;
}

std::size_t fixedLength(std::uint8_t type)
{
    switch (type) {
    case tdsType::null: return 0;
    case tdsType::int1:
    case tdsType::bit: return 1;
    case tdsType::int2: return 2;
    case tdsType::int4:
    case tdsType::smallDateTime:
    case tdsType::real:
    case tdsType::smallMoney: return 4;
    case tdsType::money:
    case tdsType::dateTime:
    case tdsType::float8:
    case tdsType::int8: return 8;
    default: return SIZE_MAX;
    }
}

// The legacy byte-length types map onto today's.
std::uint8_t modernType(std::uint8_t type)
{
    switch (type) {
    case 0x2F: return tdsType::bigChar;
    case 0x27: return tdsType::bigVarChar;
    case 0x2D: return tdsType::bigBinary;
    case 0x25: return tdsType::bigVarBinary;
    case 0x37: return tdsType::decimalN;
    case 0x3F: return tdsType::numericN;
    default: return type;
    }
}

bool isLegacyByteLength(std::uint8_t type)
{
    return type == 0x2F || type == 0x27 || type == 0x2D || type == 0x25;
}

bool validByteLength(std::uint8_t type, std::uint32_t length)
{
    switch (type) {
    case tdsType::intN: return length == 1 || length == 2 || length == 4 || length == 8;
    case tdsType::bitN: return length == 1;
    case tdsType::floatN:
    case tdsType::moneyN:
    case tdsType::dateTimeN: return length == 4 || length == 8;
    case tdsType::guid: return length == 16;
    case tdsType::decimalN:
    case tdsType::numericN: return length >= 1 && length <= 17;
    default: return true;
    }
}

class ParameterReader {
public:
    explicit ParameterReader(ByteReader& reader) : r_(reader) {}

    WireType typeInfo(std::uint8_t& wireType)
    {
        wireType = r_.u8();
        WireType type;
        type.type = modernType(wireType);
        if (const std::size_t fixed = fixedLength(wireType); fixed != SIZE_MAX) {
            type.length = static_cast<std::uint32_t>(fixed);
            return type;
        }
        switch (wireType) {
        case tdsType::guid: case tdsType::intN: case tdsType::bitN: case tdsType::floatN: case tdsType::moneyN:
        case tdsType::dateTimeN: case 0x2F: case 0x27: case 0x2D: case 0x25:
            type.length = r_.u8();
            break;
        case tdsType::decimalN: case tdsType::numericN: case 0x37: case 0x3F:
            type.length = r_.u8();
            type.precision = r_.u8();
            type.scale = r_.u8();
            if (type.precision < 1 || type.precision > 38 || type.scale > type.precision)
                throw Malformed{invalidLength};
            break;
        case tdsType::date:
            type.length = 3;
            break;
        case tdsType::time: case tdsType::dateTime2: case tdsType::dateTimeOffset:
            type.scale = r_.u8();
            if (type.scale > 7)
                throw Malformed{invalidLength};
            type.length = static_cast<std::uint32_t>(timeBytes(type.scale) + (wireType == tdsType::time ? 0 : 3) +
                                                     (wireType == tdsType::dateTimeOffset ? 2 : 0));
            break;
        case tdsType::bigVarBinary: case tdsType::bigBinary: case tdsType::bigVarChar: case tdsType::bigChar:
        case tdsType::nVarChar: case tdsType::nChar:
            type.length = r_.u16();
            if (isCharType(wireType))
                r_.skip(collationLength);
            if (type.length == maxTypeLength && (wireType == tdsType::bigBinary || wireType == tdsType::bigChar ||
                                                 wireType == tdsType::nChar))
                throw Malformed{invalidLength};
            break;
        case tdsType::text: case tdsType::nText: case tdsType::image:
            type.length = r_.u32();
            if (wireType != tdsType::image)
                r_.skip(collationLength);
            break;
        default:
            throw Malformed{unknownType};
        }
        if (!validByteLength(type.type, type.length))
            throw Malformed{invalidLength};
        return type;
    }

    WireValue value(std::uint8_t wireType, const WireType& type)
    {
        if (const std::size_t fixed = fixedLength(wireType); fixed != SIZE_MAX)
            return fixed == 0 ? WireValue{} : decode(type, take(fixed), fixed);
        switch (wireType) {
        case tdsType::bigVarBinary: case tdsType::bigBinary: case tdsType::bigVarChar: case tdsType::bigChar:
        case tdsType::nVarChar: case tdsType::nChar:
            if (type.length == maxTypeLength)
                return chunked(type);
            return shortValue(type);
        case tdsType::text: case tdsType::nText: case tdsType::image: {
            const std::uint32_t length = r_.u32();
            if (length == longNull)
                return {};
            return decode(type, take(length), length);
        }
        default: {
            const std::uint8_t length = r_.u8();
            if (length == 0 && !isLegacyByteLength(wireType))
                return {};
            const bool fixedSizes = type.type == tdsType::intN || type.type == tdsType::floatN ||
                                    type.type == tdsType::moneyN || type.type == tdsType::dateTimeN ||
                                    type.type == tdsType::bitN || type.type == tdsType::guid;
            const bool dateOrTime = type.type == tdsType::date || type.type == tdsType::time ||
                                    type.type == tdsType::dateTime2 || type.type == tdsType::dateTimeOffset;
            if (length > type.length || (fixedSizes && !validByteLength(type.type, length)) ||
                (dateOrTime && length != type.length))
                throw Malformed{invalidLength};
            return decode(type, take(length), length);
        }
        }
    }

private:
    const std::uint8_t* take(std::size_t size)
    {
        if (r_.left() < size)
            throw Malformed{invalidLength};
        const std::uint8_t* at = r_.here();
        r_.skip(size);
        return at;
    }

    WireValue shortValue(const WireType& type)
    {
        const std::uint16_t length = r_.u16();
        if (length == shortNull)
            return {};
        if (length > type.length)
            throw Malformed{invalidLength};
        return decode(type, take(length), length);
    }

    // A (MAX) value in chunks, each with its length, up to a chunk of none.
    WireValue chunked(const WireType& type)
    {
        const std::uint64_t total = r_.u64();
        if (total == plpNull)
            return {};
        std::vector<std::uint8_t> bytes;
        for (;;) {
            const std::uint32_t chunk = r_.u32();
            if (chunk == 0)
                break;
            const std::uint8_t* at = take(chunk);
            bytes.insert(bytes.end(), at, at + chunk);
        }
        if (total != plpUnknownLength && total != bytes.size())
            throw Malformed{invalidLength};
        return decode(type, bytes.data(), bytes.size());
    }

    static WireValue decode(const WireType& type, const std::uint8_t* bytes, std::size_t size)
    {
        switch (type.type) {
        case tdsType::int1:
            return integerValue(bytes[0]);
        case tdsType::bit:
        case tdsType::bitN:
            return integerValue(bytes[0] != 0);
        case tdsType::int2: case tdsType::int4: case tdsType::int8: case tdsType::intN: {
            if (size == 1)
                return integerValue(bytes[0]);
            const unsigned long long raw = littleEndian(bytes, size);
            const int unused = 64 - static_cast<int>(size) * 8;
            // Sign-extends the narrower integers.
            return integerValue(static_cast<long long>(raw << unused) >> unused);
        }
        case tdsType::real: case tdsType::float8: case tdsType::floatN: {
            if (size == 4) {
                float f;
                std::memcpy(&f, bytes, 4);
                return realValue(f);
            }
            double d;
            std::memcpy(&d, bytes, 8);
            return realValue(d);
        }
        case tdsType::money: case tdsType::smallMoney: case tdsType::moneyN: {
            long long tenThousandths;
            if (size == 4)
                tenThousandths = static_cast<std::int32_t>(littleEndian(bytes, 4));
            else
                tenThousandths = static_cast<long long>((littleEndian(bytes, 4) << 32) | littleEndian(bytes + 4, 4));
            return realValue(static_cast<double>(tenThousandths) / 10000.0);
        }
        case tdsType::decimalN: case tdsType::numericN: {
            if (size < 1)
                return {};
            const bool negative = bytes[0] == 0;
            unsigned __int128 magnitude = 0;
            for (std::size_t i = size; i > 1; --i)
                magnitude = (magnitude << 8) | bytes[i - 1];
            if (type.scale == 0 && magnitude <= static_cast<unsigned __int128>(std::numeric_limits<long long>::max()))
                return integerValue(negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
            const double value = static_cast<double>(magnitude) / std::pow(10.0, type.scale);
            return realValue(negative ? -value : value);
        }
        case tdsType::dateTime: case tdsType::smallDateTime: case tdsType::dateTimeN: {
            if (size == 4) {
                const long long days = static_cast<long long>(littleEndian(bytes, 2));
                const unsigned long long minutes = littleEndian(bytes + 2, 2);
                return textValue(dateText(daysTo1900 + days) + " " + timeText(minutes * 60, 0, 0));
            }
            const long long days = static_cast<std::int32_t>(littleEndian(bytes, 4));
            const unsigned long long ticks = littleEndian(bytes + 4, 4);  // of 1/300 s
            const unsigned long long milliseconds = (ticks * 10 + 1) / 3;
            return textValue(dateText(daysTo1900 + days) + " " + timeText(milliseconds, 3, 3));
        }
        case tdsType::date:
            return textValue(dateText(daysTo0001 + static_cast<long long>(littleEndian(bytes, 3))));
        case tdsType::time:
            return textValue(timeText(littleEndian(bytes, size), type.scale, type.scale));
        case tdsType::dateTime2: case tdsType::dateTimeOffset: {
            const std::size_t timeSize = timeBytes(type.scale);
            unsigned long long units = littleEndian(bytes, timeSize);
            long long days = daysTo0001 + static_cast<long long>(littleEndian(bytes + timeSize, 3));
            std::string suffix;
            if (type.type == tdsType::dateTimeOffset) {
                // Sent in UTC, shown at its own offset.
                const int offset = static_cast<std::int16_t>(littleEndian(bytes + timeSize + 3, 2));
                const long long perMinute = 60 * powerOfTen(type.scale);
                const long long perDay = 24 * 60 * perMinute;
                long long local = static_cast<long long>(units) + offset * perMinute;
                days += local < 0 ? -1 : local >= perDay ? 1 : 0;
                local = (local % perDay + perDay) % perDay;
                units = static_cast<unsigned long long>(local);
                char zone[16];
                std::snprintf(zone, sizeof zone, " %c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                              std::abs(offset) % 60);
                suffix = zone;
            }
            return textValue(dateText(days) + " " + timeText(units, type.scale, type.scale) + suffix);
        }
        case tdsType::guid: {
            char text[40];
            std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          littleEndian(bytes, 4), littleEndian(bytes + 4, 2), littleEndian(bytes + 6, 2), bytes[8],
                          bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
            return textValue(text);
        }
        case tdsType::nVarChar: case tdsType::nChar: case tdsType::nText: {
            if (size % 2 != 0)
                throw Malformed{invalidLength};
            std::u16string wide(size / 2, u'\0');
            for (std::size_t i = 0; i < wide.size(); ++i)
                wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            return textValue(text::toUtf8(wide));
        }
        case tdsType::bigVarChar: case tdsType::bigChar: case tdsType::text:
            return textValue(latin1ToUtf8(bytes, size));
        default:
            return {WireValue::Kind::binary, 0, 0, std::string(reinterpret_cast<const char*>(bytes), size)};
        }
    }

    ByteReader& r_;
};

// Reads one call into `call`, which keeps what was read when the request breaks off.
void readCall(ByteReader& reader, RpcCall& call)
{
    const std::uint16_t nameLength = reader.u16();
    if (nameLength == 0xFFFF) {
        call.number = reader.u16();
    } else {
        if (nameLength == 0 || nameLength * std::size_t{2} > reader.left())
            throw Malformed{invalidName};
        call.procedure = text::toUtf8(reader.utf16(nameLength));
    }
    reader.u16();  // option flags: recompiling and metadata, which change no answer here
    while (reader.left() > 0) {
        const std::uint8_t next = *reader.here();
        if (next == batchSeparator || next == oldBatchSeparator) {
            reader.skip(1);
            break;
        }
        if (call.parameters.size() == mostParameters)
            throw Malformed{tooManyParameters};
        RpcParameter& added = call.parameters.emplace_back();
        added.name = reader.bVarchar();
        added.status = reader.u8();
        ParameterReader values(reader);
        added.type = values.typeInfo(added.wireType);
        added.value = values.value(added.wireType, added.type);
    }
}

// SQL Server's text for a broken request, naming the parameter (counted from 1) where it broke.
RpcFault fault(std::uint32_t number, const std::vector<RpcParameter>* parameters, std::uint8_t wireType)
{
    const std::string prefix =
        "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect.";
    if (number == tooManyParameters)
        return {number, prefix + " Too many parameters were provided in this RPC request. The maximum is " +
                            std::to_string(mostParameters) + "."};
    if (number == invalidName || !parameters || parameters->empty())
        return {invalidName, prefix + " The RPC name is invalid."};
    char type[8];
    std::snprintf(type, sizeof type, "0x%02X", wireType);
    const std::string which = " Parameter " + std::to_string(parameters->size()) + " (\"" + parameters->back().name + "\"): ";
    if (number == unknownType)
        return {number, prefix + which + "Data type " + type + " is unknown."};
    return {invalidLength, prefix + which + "Data type " + type + " has an invalid data length or metadata length."};
}

} // namespace

std::variant<std::vector<RpcCall>, RpcFault> readRpcRequest(ByteReader& reader)
{
    std::vector<RpcCall> calls;
    std::uint32_t broken = 0;
    try {
        while (reader.left() > 0)
            readCall(reader, calls.emplace_back());
        if (calls.empty())
            broken = invalidName;
    } catch (const Malformed& malformed) {
        broken = malformed.number;
    } catch (const ProtocolError&) {
        // The request ends inside a call.
        broken = invalidLength;
    }
    if (broken == 0)
        return calls;
    const std::vector<RpcParameter>* parameters = calls.empty() ? nullptr : &calls.back().parameters;
    return fault(broken, parameters, parameters && !parameters->empty() ? parameters->back().wireType : 0);
}

namespace {

// A date and time read from text as this server keeps them: YYYY-MM-DD[ HH:MM[:SS[.fraction]]].
struct DateTimeParts {
    long long daysSince1970 = 0;
    long long nanoseconds = 0;  // of the day
    int offsetMinutes = 0;
};

std::optional<DateTimeParts> parseDateTime(const std::string& text, bool timeOnly)
{
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    const auto number = [&](int digits, int& into) {
        if (at + static_cast<std::size_t>(digits) > text.size())
            return false;
        into = 0;
        for (int i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9')
                return false;
            into = into * 10 + (text[at] - '0');
        }
        return true;
    };
    const auto symbol = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    if (!timeOnly) {
        if (!number(4, year) || !symbol('-') || !number(2, month) || !symbol('-') || !number(2, day))
            return std::nullopt;
        if (month < 1 || month > 12 || day < 1 || day > 31)
            return std::nullopt;
        if (at < text.size() && !symbol(' ') && !symbol('T'))
            return std::nullopt;
    }
    DateTimeParts parts;
    if (at < text.size()) {
        if (!number(2, hour) || !symbol(':') || !number(2, minute))
            return std::nullopt;
        if (symbol(':') && !number(2, second))
            return std::nullopt;
        long long fraction = 0, scale = 1000000000;
        if (symbol('.'))
            for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
                if (scale > 1) {
                    scale /= 10;
                    fraction += (text[at] - '0') * scale;
                }
        parts.nanoseconds = ((hour * 60LL + minute) * 60 + second) * 1000000000LL + fraction;
        int offsetHour = 0, offsetMinute = 0;
        if (symbol(' ') && at < text.size() && (text[at] == '+' || text[at] == '-')) {
            const bool negative = text[at++] == '-';
            if (!number(2, offsetHour) || !symbol(':') || !number(2, offsetMinute))
                return std::nullopt;
            parts.offsetMinutes = (negative ? -1 : 1) * (offsetHour * 60 + offsetMinute);
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    parts.daysSince1970 = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return parts;
}

void littleEndianOut(ByteWriter& out, unsigned long long value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i, value >>= 8)
        out.u8(static_cast<std::uint8_t>(value & 0xFF));
}

std::optional<long long> asInteger(const WireValue& value)
{
    switch (value.kind) {
    case WireValue::Kind::integer: return value.integer;
    case WireValue::Kind::real:
        if (std::isfinite(value.real) && std::fabs(value.real) < 9.2e18)
            return static_cast<long long>(value.real);
        return std::nullopt;
    case WireValue::Kind::text: {
        char* end = nullptr;
        const long long parsed = std::strtoll(value.bytes.c_str(), &end, 10);
        if (end == value.bytes.c_str() || *end != '\0')
            return std::nullopt;
        return parsed;
    }
    default: return std::nullopt;
    }
}

std::optional<double> asReal(const WireValue& value)
{
    if (value.kind == WireValue::Kind::integer)
        return static_cast<double>(value.integer);
    if (value.kind == WireValue::Kind::real)
        return value.real;
    if (value.kind == WireValue::Kind::text) {
        char* end = nullptr;
        const double parsed = std::strtod(value.bytes.c_str(), &end);
        if (end != value.bytes.c_str() && *end == '\0')
            return parsed;
    }
    return std::nullopt;
}

std::string asText(const WireValue& value)
{
    if (value.kind == WireValue::Kind::integer)
        return std::to_string(value.integer);
    if (value.kind == WireValue::Kind::real) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15g", value.real);
        return text;
    }
    return value.bytes;
}

// The type an output parameter goes back as: the fixed-length types as their nullable forms.
WireType nullableForm(WireType type)
{
    switch (type.type) {
    case tdsType::int1: case tdsType::int2: case tdsType::int4: case tdsType::int8: type.type = tdsType::intN; break;
    case tdsType::bit: type.type = tdsType::bitN; break;
    case tdsType::real: case tdsType::float8: type.type = tdsType::floatN; break;
    case tdsType::money: case tdsType::smallMoney: type.type = tdsType::moneyN; break;
    case tdsType::dateTime: case tdsType::smallDateTime: type.type = tdsType::dateTimeN; break;
    case tdsType::null: type = {tdsType::intN, 4, 0, 0}; break;
    case tdsType::text: type = {tdsType::bigVarChar, maxTypeLength, 0, 0}; break;
    case tdsType::nText: type = {tdsType::nVarChar, maxTypeLength, 0, 0}; break;
    case tdsType::image: type = {tdsType::bigVarBinary, maxTypeLength, 0, 0}; break;
    default: break;
    }
    return type;
}

void writeTypeInfo(ByteWriter& out, const WireType& type)
{
    out.u8(type.type);
    switch (type.type) {
    case tdsType::intN: case tdsType::bitN: case tdsType::floatN: case tdsType::moneyN: case tdsType::dateTimeN:
    case tdsType::guid:
        out.u8(static_cast<std::uint8_t>(type.length));
        break;
    case tdsType::decimalN: case tdsType::numericN:
        out.u8(static_cast<std::uint8_t>(type.length));
        out.u8(type.precision);
        out.u8(type.scale);
        break;
    case tdsType::date:
        break;
    case tdsType::time: case tdsType::dateTime2: case tdsType::dateTimeOffset:
        out.u8(type.scale);
        break;
    default:
        out.u16(static_cast<std::uint16_t>(type.length));
        if (isCharType(type.type))
            out.raw(latin1Collation, collationLength);
        break;
    }
}

// The bytes of a value in a type, without its length; nullopt when the type cannot hold it.
std::optional<ByteWriter> encode(const WireType& type, const WireValue& value)
{
    ByteWriter out;
    switch (type.type) {
    case tdsType::intN: {
        const auto integer = asInteger(value);
        if (!integer)
            return std::nullopt;
        const int bits = static_cast<int>(type.length) * 8;
        const bool fits = type.length == 8 || (type.length == 1 ? (*integer >= 0 && *integer <= 255)
                                                                : (*integer >= -(1LL << (bits - 1)) && *integer < (1LL << (bits - 1))));
        if (!fits)
            return std::nullopt;
        littleEndianOut(out, static_cast<unsigned long long>(*integer), type.length);
        return out;
    }
    case tdsType::bitN: {
        const auto integer = asInteger(value);
        if (!integer)
            return std::nullopt;
        out.u8(*integer != 0);
        return out;
    }
    case tdsType::floatN: {
        const auto real = asReal(value);
        if (!real)
            return std::nullopt;
        if (type.length == 4) {
            const float f = static_cast<float>(*real);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            out.u32(bits);
        } else {
            std::uint64_t bits;
            std::memcpy(&bits, &*real, 8);
            out.u64(bits);
        }
        return out;
    }
    case tdsType::moneyN: {
        const auto real = asReal(value);
        if (!real || std::fabs(*real) > 9.2e14)
            return std::nullopt;
        const long long tenThousandths = std::llround(*real * 10000.0);
        if (type.length == 4) {
            out.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(tenThousandths)));
        } else {
            out.u32(static_cast<std::uint32_t>(static_cast<unsigned long long>(tenThousandths) >> 32));
            out.u32(static_cast<std::uint32_t>(static_cast<unsigned long long>(tenThousandths) & 0xFFFFFFFF));
        }
        return out;
    }
    case tdsType::decimalN: case tdsType::numericN: {
        const auto real = asReal(value);
        if (!real)
            return std::nullopt;
        const long double scaled = std::round(static_cast<long double>(value.kind == WireValue::Kind::integer
                                                                           ? static_cast<long double>(value.integer)
                                                                           : *real) *
                                              std::pow(10.0L, type.scale));
        if (!std::isfinite(scaled) || std::fabs(scaled) >= std::pow(10.0L, type.precision))
            return std::nullopt;
        out.u8(scaled >= 0 ? 1 : 0);
        unsigned __int128 magnitude = static_cast<unsigned __int128>(std::fabs(scaled));
        for (std::size_t i = 1; i < type.length; ++i, magnitude >>= 8)
            out.u8(static_cast<std::uint8_t>(magnitude & 0xFF));
        return out;
    }
    case tdsType::dateTimeN: case tdsType::date: case tdsType::time: case tdsType::dateTime2: case tdsType::dateTimeOffset: {
        if (value.kind != WireValue::Kind::text)
            return std::nullopt;
        const auto parts = parseDateTime(value.bytes, type.type == tdsType::time);
        if (!parts)
            return std::nullopt;
        if (type.type == tdsType::dateTimeN) {
            const long long days = parts->daysSince1970 - daysTo1900;
            if (type.length == 4) {
                if (days < 0 || days > 0xFFFF)
                    return std::nullopt;
                littleEndianOut(out, static_cast<unsigned long long>(days), 2);
                littleEndianOut(out, static_cast<unsigned long long>(parts->nanoseconds / 60000000000LL), 2);
            } else {
                littleEndianOut(out, static_cast<unsigned long long>(days), 4);
                littleEndianOut(out, static_cast<unsigned long long>((parts->nanoseconds * 3 + 5000000) / 10000000), 4);
            }
            return out;
        }
        long long days = parts->daysSince1970 - daysTo0001;
        long long nanoseconds = parts->nanoseconds;
        if (type.type == tdsType::dateTimeOffset) {
            // Sent in UTC.
            nanoseconds -= parts->offsetMinutes * 60000000000LL;
            constexpr long long perDay = 86400000000000LL;
            days += nanoseconds < 0 ? -1 : nanoseconds >= perDay ? 1 : 0;
            nanoseconds = (nanoseconds % perDay + perDay) % perDay;
        }
        if (type.type != tdsType::date)
            littleEndianOut(out, static_cast<unsigned long long>(nanoseconds / powerOfTen(9 - type.scale)),
                            timeBytes(type.scale));
        if (type.type != tdsType::time) {
            if (days < 0)
                return std::nullopt;
            littleEndianOut(out, static_cast<unsigned long long>(days), 3);
        }
        if (type.type == tdsType::dateTimeOffset)
            littleEndianOut(out, static_cast<unsigned long long>(static_cast<std::int16_t>(parts->offsetMinutes)), 2);
        return out;
    }
    case tdsType::nVarChar: case tdsType::nChar: {
        std::u16string wide = text::toUtf16(asText(value));
        if (type.length != maxTypeLength && wide.size() * 2 > type.length)
            wide.resize(type.length / 2);
        out.utf16(wide);
        return out;
    }
    case tdsType::bigVarChar: case tdsType::bigChar: {
        std::string narrow;
        for (char16_t c : text::toUtf16(asText(value)))
            narrow += c <= 0xFF ? static_cast<char>(c) : '?';
        if (type.length != maxTypeLength && narrow.size() > type.length)
            narrow.resize(type.length);
        out.raw(narrow.data(), narrow.size());
        return out;
    }
    case tdsType::bigVarBinary: case tdsType::bigBinary: {
        if (value.kind != WireValue::Kind::binary && value.kind != WireValue::Kind::text)
            return std::nullopt;
        const std::size_t size = type.length == maxTypeLength ? value.bytes.size() : std::min<std::size_t>(value.bytes.size(), type.length);
        out.raw(value.bytes.data(), size);
        return out;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

void writeTypedValue(ByteWriter& out, const WireType& declared, const WireValue& value)
{
    const WireType type = nullableForm(declared);
    writeTypeInfo(out, type);
    const std::optional<ByteWriter> bytes = value.kind == WireValue::Kind::null ? std::nullopt : encode(type, value);
    switch (type.type) {
    case tdsType::nVarChar: case tdsType::nChar: case tdsType::bigVarChar: case tdsType::bigChar:
    case tdsType::bigVarBinary: case tdsType::bigBinary:
        if (type.length == maxTypeLength) {
            if (!bytes) {
                out.u64(plpNull);
                return;
            }
            out.u64(bytes->size());
            if (bytes->size() > 0)
                out.lVarbyte(bytes->bytes.data(), bytes->size());
            out.u32(0);
            return;
        }
        if (!bytes)
            out.u16(shortNull);
        else
            out.usVarbyte(bytes->bytes.data(), bytes->size());
        return;
    default:
        if (!bytes)
            out.u8(0);
        else
            out.bVarbyte(bytes->bytes.data(), bytes->size());
        return;
    }
}

} // namespace standin
