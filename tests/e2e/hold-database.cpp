// hold-database DATABASE MILLISECONDS: opens DATABASE of the local server through the tool's data
// layer (so CHANGEYEAR_ODBC applies, its APP too), prints "held", keeps the connection that long,
// then closes it and ends. The companion's tests hold a database with it from another process, as the
// tool does while it ends.

#include "db/Connection.h"
#include "db/Error.h"
#include "rules/Statements.h"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::cerr << "usage: hold-database DATABASE MILLISECONDS\n";
        return 2;
    }
    try {
        db::Connection connection;
        connection.setConnectionString(rules::databaseConnectionString(argv[1], "."));
        connection.open();
        std::cout << "held" << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
    } catch (const db::Error& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
