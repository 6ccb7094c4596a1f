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

    // Stands on the first row of the first result that has columns; eof() at once when none. Does
    // nothing when open. A failure leaves the query closed.
    void open();
    bool isOpen() const;
    bool eof() const;
    void next();
    // By name, letter case ignored, UTF-8; NULL reads as empty. A name not in the result, or no
    // current row, is a db::Error.
    std::string field(const std::string& name) const;

    // A statement that returns no rows; every result of the batch is walked, so an error in a later
    // statement is raised too.
    void execute();
    // The informational messages that the server sent with the last open() or execute(),
    // e.g. "The database name 'Toval1391' has been set.".
    const std::vector<std::string>& messages() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace db
