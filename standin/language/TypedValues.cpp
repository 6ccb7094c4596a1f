#include "standin/language/TypedValues.h"

#include "standin/wire/Reply.h"
#include "text/Text.h"

#include <cstring>

namespace standin {

namespace {

// The bytes of a decimal's value after its sign: 4, 8, 12 or 16 by its precision.
std::uint8_t decimalLength(int precision)
{
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

// The bytes of a datetime2's time of day: 3, 4 or 5 by its scale.
std::uint8_t timeLength(int scale)
{
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

void littleEndian(ByteWriter& out, unsigned __int128 value, std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i, value >>= 8)
        out.u8(static_cast<std::uint8_t>(value & 0xFF));
}

void writeDays(ByteWriter& out, const DateTime& value)
{
    littleEndian(out, static_cast<unsigned __int128>(daysFromYearOne(value)), 3);
}

std::int64_t unitsOfDay(const DateTime& value)
{
    return (value.hour * 3600 + value.minute * 60 + value.second) * std::int64_t{10'000'000} + value.fraction;
}

} // namespace

std::string codePage1252(std::string_view utf8)
{
    // 0x80 to 0x9F of code page 1252; 0 where it has no character.
    static const char16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    for (char16_t unit : text::toUtf16(utf8)) {
        char byte = '?';
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
            byte = static_cast<char>(unit);
        for (int i = 0; i < 32; ++i)
            if (high[i] != 0 && high[i] == unit)
                byte = static_cast<char>(0x80 + i);
        out += byte;
    }
    return out;
}

void writeTypeInfo(ByteWriter& out, const SqlType& type)
{
    switch (type.kind) {
    case SqlType::intType: out.u8(tdsType::intN); out.u8(4); break;
    case SqlType::bigintType: out.u8(tdsType::intN); out.u8(8); break;
    case SqlType::bitType: out.u8(tdsType::bitN); out.u8(1); break;
    case SqlType::floatType: out.u8(tdsType::floatN); out.u8(8); break;
    case SqlType::moneyType: out.u8(tdsType::moneyN); out.u8(8); break;
    case SqlType::decimalType:
    case SqlType::numericType:
        out.u8(type.kind == SqlType::decimalType ? tdsType::decimalN : tdsType::numericN);
        out.u8(decimalLength(type.precision));
        out.u8(static_cast<std::uint8_t>(type.precision));
        out.u8(static_cast<std::uint8_t>(type.scale));
        break;
    case SqlType::dateType: out.u8(tdsType::date); break;
    case SqlType::datetimeType: out.u8(tdsType::dateTimeN); out.u8(8); break;
    case SqlType::datetime2Type: out.u8(tdsType::dateTime2); out.u8(static_cast<std::uint8_t>(type.scale)); break;
    case SqlType::nvarcharType:
        out.u8(tdsType::nVarChar);
        out.u16(static_cast<std::uint16_t>(type.length * 2));
        out.raw(collationBytes, sizeof collationBytes);
        break;
    case SqlType::varcharType:
        out.u8(tdsType::bigVarChar);
        out.u16(static_cast<std::uint16_t>(type.length));
        out.raw(collationBytes, sizeof collationBytes);
        break;
    case SqlType::varbinaryType:
        out.u8(tdsType::bigVarBinary);
        out.u16(static_cast<std::uint16_t>(type.length));
        break;
    }
}

void writeTypedValue(ByteWriter& out, const SqlType& type, const TypedValue& value)
{
    const bool sentWhole = type.kind == SqlType::nvarcharType || type.kind == SqlType::varcharType ||
                           type.kind == SqlType::varbinaryType;
    if (value.isNull()) {
        if (sentWhole)
            out.u16(dataType::nullShort);
        else
            out.u8(0);
        return;
    }
    switch (type.kind) {
    case SqlType::intType:
        out.u8(4);
        out.u32(static_cast<std::uint32_t>(std::get<std::int64_t>(value.value)));
        break;
    case SqlType::bigintType:
        out.u8(8);
        out.u64(static_cast<std::uint64_t>(std::get<std::int64_t>(value.value)));
        break;
    case SqlType::bitType:
        out.u8(1);
        out.u8(std::get<std::int64_t>(value.value) != 0);
        break;
    case SqlType::floatType: {
        const double real = std::get<double>(value.value);
        std::uint64_t bits;
        std::memcpy(&bits, &real, sizeof bits);
        out.u8(8);
        out.u64(bits);
        break;
    }
    case SqlType::moneyType: {
        // Ten-thousandths, the high four bytes first.
        const auto& decimal = std::get<TypedValue::Decimal>(value.value);
        const auto magnitude = static_cast<std::int64_t>(decimal.magnitude);
        const auto units = static_cast<std::uint64_t>(decimal.negative ? -magnitude : magnitude);
        out.u8(8);
        out.u32(static_cast<std::uint32_t>(units >> 32));
        out.u32(static_cast<std::uint32_t>(units));
        break;
    }
    case SqlType::decimalType:
    case SqlType::numericType: {
        const auto& decimal = std::get<TypedValue::Decimal>(value.value);
        const std::uint8_t length = decimalLength(type.precision);
        out.u8(length);
        out.u8(decimal.negative ? 0 : 1);
        littleEndian(out, decimal.magnitude, length - 1u);
        break;
    }
    case SqlType::dateType:
        out.u8(3);
        writeDays(out, std::get<DateTime>(value.value));
        break;
    case SqlType::datetimeType: {
        const DateTime& moment = std::get<DateTime>(value.value);
        out.u8(8);
        out.u32(static_cast<std::uint32_t>(daysFromYearOne(moment) - daysFromYearOne(DateTime{})));
        out.u32(static_cast<std::uint32_t>((unitsOfDay(moment) * 300 + 5'000'000) / 10'000'000));
        break;
    }
    case SqlType::datetime2Type: {
        const DateTime& moment = std::get<DateTime>(value.value);
        std::int64_t units = unitsOfDay(moment);
        for (int i = type.scale; i < 7; ++i)
            units /= 10;
        const std::uint8_t bytes = timeLength(type.scale);
        out.u8(static_cast<std::uint8_t>(bytes + 3));
        littleEndian(out, static_cast<unsigned __int128>(units), bytes);
        writeDays(out, moment);
        break;
    }
    case SqlType::nvarcharType: {
        std::u16string units = text::toUtf16(std::get<std::string>(value.value));
        if (units.size() > static_cast<std::size_t>(type.length))
            units.resize(static_cast<std::size_t>(type.length));
        ByteWriter text;
        text.utf16(units);
        out.usVarbyte(text.bytes.data(), text.bytes.size());
        break;
    }
    case SqlType::varcharType:
    case SqlType::varbinaryType: {
        const std::string& raw = std::get<std::string>(value.value);
        std::string bytes = type.kind == SqlType::varcharType ? codePage1252(raw) : raw;
        if (bytes.size() > static_cast<std::size_t>(type.length))
            bytes.resize(static_cast<std::size_t>(type.length));
        out.usVarbyte(bytes.data(), bytes.size());
        break;
    }
    }
}

} // namespace standin
