#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace db {

// A connection to SQL Server, opened with one of our connection strings (the OLE DB form that
// rules::serverConnectionString builds); it is translated to ODBC when opened. Login time-out 15 s,
// never a prompt.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Only while closed; replacing the string of an open connection is refused (db::Error).
    void setConnectionString(const std::string& connectionString);
    const std::string& connectionString() const;
    // One attribute's value as the connection string gives it, unquoted ("Data Source": the server it
    // is for); empty when it has none.
    std::string attribute(std::string_view key) const;

    void open();   // does nothing when open
    void close();  // does nothing when closed; rolls back a transaction still under way
    bool isOpen() const;

    // The database the server says the connection is on (letter case as the server gives it); only
    // while open.
    std::string currentCatalog() const;

    // A transaction begins on an open connection that has none under way, and a commit or a rollback
    // ends the one under way; any other call is refused (db::Error).
    void beginTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

private:
    friend class Query;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A transaction for as long as it lives: begun at construction, rolled back on destruction unless
// committed. A rollback that fails there is swallowed, so it never hides the failure that unwound.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& connection_;
};

} // namespace db
