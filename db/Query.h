#pragma once

#include <memory>
#include <string>
#include <vector>

namespace db {

class Connection;

// A statement text of lines (sent joined by CR LF, as one batch) on a connection; open() walks the
// rows of a result, execute() runs a statement that returns none.
class Query {
public:
    explicit Query(Connection* connection = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setConnection(Connection& connection);  // sends nothing

    void close();                          // does nothing when closed
    void clearText();
    void addLine(const std::string& line);
    const std::vector<std::string>& lines() const;

    void open();                           // stands on the first row; eof() at once when none
    bool isOpen() const;
    bool eof() const;
    void next();
    std::string field(const std::string& name) const;  // by name, letter case ignored, UTF-8

    void execute();                        // a statement that returns no rows
    // The informational messages that the server sent with the last open() or execute(),
    // e.g. "The database name 'Toval1391' has been set.".
    const std::vector<std::string>& messages() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace db
