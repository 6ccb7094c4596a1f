#include "standin/wire/Reply.h"
#include "text/Text.h"

namespace standin {

std::optional<std::string> cutToUnits(const std::string& text, std::size_t units)
{
    std::u16string all = text::toUtf16(text);
    if (all.size() <= units)
        return std::nullopt;
    all.resize(units);
    if (!all.empty() && all.back() >= 0xD800 && all.back() < 0xDC00)
        all.pop_back();
    return text::toUtf8(all);
}

std::string withinMessageLength(const std::string& text)
{
    constexpr std::size_t longest = 2047, cut = 2044;
    if (!cutToUnits(text, longest))
        return text;
    return *cutToUnits(text, cut) + "...";
}

void Reply::beginStatement()
{
    if (lastDone_ != noDone) {
        out_.bytes[lastDone_ + 1] |= doneStatus::more;
        lastDone_ = noDone;
    }
}

void Reply::lengthToken(std::uint8_t tokenType, const Bytes& body)
{
    out_.u8(tokenType);
    out_.usVarbyte(body.data(), body.size());
}

void Reply::message(std::uint8_t tokenType, std::uint32_t number, std::uint8_t state, std::uint8_t level,
                    const std::string& text)
{
    ByteWriter body;
    body.u32(number);
    body.u8(state);
    body.u8(level);
    body.usVarchar(withinMessageLength(text));
    body.bVarchar(serverName);
    body.bVarchar("");  // no procedure
    body.u32(line_);
    lengthToken(tokenType, body.bytes);
}

void Reply::error(std::uint32_t number, std::uint8_t state, std::uint8_t level, const std::string& text)
{
    message(token::error, number, state, level, text);
}

void Reply::info(std::uint32_t number, std::uint8_t state, const std::string& text)
{
    message(token::info, number, state, severity::info, text);
}

void Reply::envChange(std::uint8_t type, const std::string& now, const std::string& before)
{
    ByteWriter body;
    body.u8(type);
    body.bVarchar(now);
    body.bVarchar(before);
    lengthToken(token::envChange, body.bytes);
}

void Reply::envChangeBytes(std::uint8_t type, const Bytes& now, const Bytes& before)
{
    ByteWriter body;
    body.u8(type);
    body.bVarbyte(now.data(), now.size());
    body.bVarbyte(before.data(), before.size());
    lengthToken(token::envChange, body.bytes);
}

void Reply::done(std::uint16_t status, std::uint16_t commandCode, std::uint64_t rows, std::uint8_t tokenType)
{
    lastDone_ = out_.size();
    out_.u8(inProcedure_ && tokenType == token::done ? token::doneInProc : tokenType);
    out_.u16(status);
    out_.u16(commandCode);
    out_.u64(rows);
}

void Reply::returnStatus(std::int32_t status)
{
    out_.u8(token::returnStatus);
    out_.u32(static_cast<std::uint32_t>(status));
}

void Reply::flush()
{
    const std::size_t keep = lastDone_ == noDone ? 0 : out_.size() - lastDone_;
    const std::size_t before = out_.size();
    packets_.sendFull(out_.bytes, keep);
    if (lastDone_ != noDone)
        lastDone_ -= before - out_.size();
}

void Reply::flushIfLarge()
{
    if (out_.size() > flushAt)
        flush();
}

void Reply::finish()
{
    packets_.sendLast(out_.bytes);
    lastDone_ = noDone;
}

void Reply::discard()
{
    out_.bytes.clear();
    lastDone_ = noDone;
}

} // namespace standin
