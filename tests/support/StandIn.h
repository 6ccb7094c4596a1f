#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct StandInOptions {
    // "off", "on" or "forced"; empty: the value of CHANGEYEAR_TEST_ENCRYPTION, else the server's default.
    std::string encryption;
    std::vector<std::string> arguments;  // more of the server's arguments
    int port = 0;                        // 0: a free one
    std::vector<std::string> environment;  // NAME=VALUE for the server, besides the tests' own
    std::string user, password;            // empty: random ones
};

// Options that only add these arguments of the server.
inline StandInOptions withArguments(std::vector<std::string> arguments)
{
    StandInOptions options;
    options.arguments = std::move(arguments);
    return options;
}

// Starts tds-standin on a free loopback port with a fresh temporary data folder and a random login;
// stops it and removes the folder on destruction. Built for Windows and run under Wine, it has the
// test launcher start and stop the native server instead (HandedOverStandIn.cpp).
class StandIn {
public:
    StandIn();
    explicit StandIn(StandInOptions options);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // Writes DIR/name.sqlite by running the script with SQLite; the file appears only once complete,
    // so a running server never sees half a database.
    void createDatabase(const std::string& name, const std::string& sqliteScript);
    // Reads a database file directly (bypassing the server), every value as text ("NULL" for null).
    std::vector<std::vector<std::string>> queryFile(const std::string& name, const std::string& sql) const;
    bool databaseExists(const std::string& name) const;
    // Takes the database's file away behind the server's back, as if someone had dropped it.
    void removeDatabase(const std::string& name);

    int port() const { return port_; }
    // The loopback address it listens on: 127.0.0.1 unless its arguments name another.
    const std::string& address() const { return address_; }
    const std::string& dataDir() const { return dataDir_; }
    // The server's certificate (PEM), written to the data folder's side when encryption is on.
    const std::string& certificateFile() const { return certificateFile_; }
    // What the server wrote to its standard error so far.
    std::string log() const;
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Attributes for CHANGEYEAR_ODBC that lead the FreeTDS driver to this server (by its address).
    std::string odbcSetting() const;
    // The same without the server's name, for tests of the name the connection string carries.
    std::string odbcSettingWithoutServer() const;

    // Ends the server (for "server down" cases); start() brings it back on a new port.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }

private:
    std::string databasePath(const std::string& name) const;

    StandInOptions options_;
    std::string dataDir_;
    std::string certificateFile_;
    std::string logFile_;
    std::string user_;
    std::string password_;
    std::string address_ = "127.0.0.1";
    std::string requestName_;  // under Wine: the name of the requests to the test launcher
    int port_ = 0;
    long pid_ = -1;
};

// Path of the built tds-standin.
std::string standInPath();

// A loopback address of the test's own (127.0.0.N) for a server whose ports are fixed, as the
// Browser's: free now, or under Wine "auto", which the test launcher replaces by one it picks.
std::string ownLoopbackAddress();

} // namespace testsupport
