// The other start-up floor: one connection to master and the listing query through the data layer
// alone, as the tool sends them. Reports listing_us, measured from the start of main, so that with
// the bare window's launch-to-paint time the process start is counted once; and resident_at_main_kb,
// the resident memory at that start, so the runner can tell what the connect and listing add to it.

#include "bench/Clock.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "rules/Statements.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

long residentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main()
{
    const std::int64_t begin = bench::monotonicNanos();
    const long residentAtMain = residentKb();
    try {
        db::Connection connection;
        connection.setConnectionString(rules::serverConnectionString("."));
        connection.open();
        db::Query listing(&connection);
        listing.addLine(rules::listingQuery());
        int names = 0;
        for (listing.open(); !listing.eof(); listing.next()) {
            listing.field("name");
            ++names;
        }
        bench::report("listing_us", (bench::monotonicNanos() - begin) / 1000);
        bench::report("listed", names);
        bench::report("resident_at_main_kb", residentAtMain);
    } catch (const db::Error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
