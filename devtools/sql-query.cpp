// sql-query DATABASE FIELDS SQL: runs SQL on DATABASE of the local server through the tool's own data
// layer (so CHANGEYEAR_ODBC applies) and prints the comma-separated FIELDS of each row, tab-separated.
// The demo uses it to look at the server.

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "rules/Statements.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::cerr << "usage: sql-query DATABASE FIELD[,FIELD...] SQL\n";
        return 2;
    }
    std::vector<std::string> fields;
    std::istringstream names(argv[2]);
    for (std::string name; std::getline(names, name, ',');)
        fields.push_back(name);

    try {
        db::Connection connection;
        connection.setConnectionString(rules::databaseConnectionString(argv[1], "."));
        connection.open();
        db::Query query(&connection);
        query.addLine(argv[3]);
        for (query.open(); !query.eof(); query.next()) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                std::cout << (i ? "\t" : "") << query.field(fields[i]);
            std::cout << '\n';
        }
    } catch (const db::Error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
