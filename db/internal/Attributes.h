#pragma once

#ifndef CHANGEYEAR_DB_INTERNALS
#error "db/internal/ is private to the data layer: include db/Connection.h, db/Query.h or db/Error.h"
#endif

// Private to the data layer: the attribute lists of connection strings.

#include <string>
#include <string_view>
#include <vector>

namespace db::internal {

struct Attribute {
    std::string key;
    std::string value;
};

// Our connection strings: "key=value" split on ";"; a value may stand in double or single quotes,
// the quote doubled inside. Blanks around keys and unquoted values do not count. A quote left open,
// or text after a closing quote, is a db::Error.
std::vector<Attribute> parseQuotedAttributes(std::string_view text);

// The ODBC form of the setting: a value may stand in braces, "}" doubled inside.
std::vector<Attribute> parseOdbcAttributes(std::string_view text);

} // namespace db::internal
