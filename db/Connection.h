#pragma once

#include <memory>
#include <string>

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

    // Only while closed; replacing the string of an open connection is a programming error
    // (std::logic_error).
    void setConnectionString(const std::string& connectionString);
    const std::string& connectionString() const;

    void open();   // does nothing when open
    void close();  // does nothing when closed; rolls back a transaction still under way
    bool isOpen() const;

    void beginTransaction();
    void commit();
    void rollback();
    bool inTransaction() const;

private:
    friend class Query;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace db
