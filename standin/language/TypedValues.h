#pragma once

// The typed values of result columns as TDS carries them: each type's TYPE_INFO in COLMETADATA
// and its value in a ROW, for the types of SqlTypes sent whole (not in chunks).

#include "standin/language/SqlTypes.h"
#include "standin/wire/Wire.h"

namespace standin {

void writeTypeInfo(ByteWriter& out, const SqlType& type);
// The value, NULL included; a text or binary longer than its type is cut to it.
void writeTypedValue(ByteWriter& out, const SqlType& type, const TypedValue& value);

// Text in the code page of the server's collation (1252): what it cannot hold becomes '?'.
std::string codePage1252(std::string_view utf8);

} // namespace standin
