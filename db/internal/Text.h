#pragma once

#ifndef CHANGEYEAR_DB_INTERNALS
#error "db/internal/ is private to the data layer: include db/Connection.h, db/Query.h or db/Error.h"
#endif

// Private to the data layer: the cleaning of diagnostic texts.

#include <string>
#include <string_view>
#include <vector>

namespace db::internal {

// A driver's diagnostic text as we show it: the "[vendor][driver]..." prefixes and the trailing
// blanks and full stops taken off.
std::string cleanDiagnosticText(std::string_view text);

// Every occurrence of one of `secrets` standing as a whole token (not inside a longer word) replaced
// by "***"; longer secrets first, so one that contains another is hidden whole. A secret of letters
// alone is hidden only between quotes or brackets, where messages insert values: elsewhere it is one
// of the message's own words.
std::string redact(std::string text, std::vector<std::string> secrets);

} // namespace db::internal
