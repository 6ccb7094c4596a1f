#pragma once

// The window's four objects that a year change works with, as they stand once the operator has
// chosen a database: the working connection open on it (over the stand-in named by CHANGEYEAR_ODBC),
// its query, and the rename connection and query, still closed.

#include "yearchange/YearChange.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "rules/Statements.h"

#include <string>

struct WindowObjects {
    explicit WindowObjects(const std::string& database)
    {
        working.setConnectionString(rules::databaseConnectionString(database, "127.0.0.1"));
        working.open();
    }
    ~WindowObjects()
    {
        working.close();
        rename.close();
    }
    WindowObjects(const WindowObjects&) = delete;
    WindowObjects& operator=(const WindowObjects&) = delete;

    yearchange::Link link() { return {working, resets, rename, renameStatement}; }

    db::Connection working;
    db::Query resets{&working};
    db::Connection rename;
    db::Query renameStatement;
};
