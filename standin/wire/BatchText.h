#pragma once

// The text of a SQL batch request, from the UTF-16 its client sent, converted piece by piece so that
// a batch of hundreds of megabytes is never held a third time in between.

#include "standin/wire/Wire.h"

#include <string>

namespace standin {

// UTF-16LE bytes (an odd last byte is left out) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8FromUtf16Bytes(const std::uint8_t* data, std::size_t size);

} // namespace standin
