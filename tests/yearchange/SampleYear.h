#pragma once

// The year that the year-change tests change, 1403 into 1404: a database of the product with dates
// in each of its three tables (a NULL among them), those dates read back as one list, and the list
// as it stands before the reset and after it.

#include "tests/support/ProductTables.h"
#include "tests/support/StandIn.h"

#include <string>
#include <vector>

namespace sampleyear {

using Rows = std::vector<std::vector<std::string>>;

inline const std::string tables = std::string(testsupport::productTables) + R"(
INSERT INTO SR (srdat) VALUES ('1403/03/01'), (NULL);
INSERT INTO SK (skdat) VALUES ('1403/01/05');
INSERT INTO buy_title (datefact) VALUES ('1403/02/02'), ('1403/11/11');
)";

inline const Rows oldDates = {{"1403/03/01"}, {"NULL"}, {"1403/01/05"}, {"1403/02/02"}, {"1403/11/11"}};

// Every date of the sample on the one day.
inline Rows datesOf(const std::string& day) { return {{day}, {day}, {day}, {day}, {day}}; }

// The dates of SR, SK and buy_title, in that order, as the database's file holds them.
inline Rows dates(const testsupport::StandIn& server, const std::string& database)
{
    return server.queryFile(database, "SELECT srdat FROM SR UNION ALL SELECT skdat FROM SK "
                                      "UNION ALL SELECT datefact FROM buy_title");
}

} // namespace sampleyear
