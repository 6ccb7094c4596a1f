#pragma once

// Days of the proleptic Gregorian calendar, which TDS counts its dates in (from 1900-01-01 for
// datetime, from 0001-01-01 for date and datetime2), after Howard Hinnant's algorithms.

namespace standin {

struct CivilDate {
    long long year;
    unsigned month, day;
};

// Days from 1970-01-01 to the date, and back.
long long daysFromCivil(long long year, unsigned month, unsigned day);
CivilDate civilFromDays(long long days);

} // namespace standin
