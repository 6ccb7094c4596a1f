#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Starts tds-standin on a free loopback port with a fresh temporary data folder and a random login;
// stops it and removes the folder on destruction. Built for Windows and run under Wine, it has the
// test launcher start and stop the native server instead (HandedOverStandIn.cpp).
class StandIn {
public:
    StandIn();
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Writes DIR/name.sqlite by running the script with SQLite; the file appears only once complete,
    // so a running server never sees half a database.
    void createDatabase(const std::string& name, const std::string& sqliteScript);
    // Reads a database file directly (bypassing the server), every value as text ("NULL" for null).
    std::vector<std::vector<std::string>> queryFile(const std::string& name, const std::string& sql) const;
    bool databaseExists(const std::string& name) const;

    int port() const { return port_; }
    const std::string& dataDir() const { return dataDir_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Attributes for CHANGEYEAR_ODBC that lead the FreeTDS driver to this server.
    std::string odbcSetting() const;

    // Ends the server (for "server down" cases); start() brings it back on a new port.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }

private:
    std::string databasePath(const std::string& name) const;

    std::string dataDir_;
    std::string user_;
    std::string password_;
    int port_ = 0;
    long pid_ = -1;
};

// Path of the built tds-standin.
std::string standInPath();

} // namespace testsupport
