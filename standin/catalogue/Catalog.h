#pragma once

// The databases of the data folder: each DIR/NAME.sqlite is the database NAME, and the system
// databases always exist. The folder is read afresh on every look-up, so files may appear or be
// renamed between statements. Each database has an id (dbid) in the order the server came to know
// them, which a rename keeps, as SQL Server numbers its databases in the order they were made. The
// catalog also knows which connections stand in which database, because a rename needs the
// database to itself.


#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct DatabaseFile {
    std::string name;            // as the folder spells it
    std::filesystem::path path;  // empty for a system database kept in memory
};

struct DatabaseEntry {
    std::string name;
    int id;
};

enum class RenameOutcome { renamed, missing, nameTaken, inUse, systemDatabase, unusableName };

// A connection as the server's session view shows it.
struct ConnectionFacts {
    std::uint16_t spid = 0;
    std::string host;     // as the client's login named its computer
    std::string program;  // as the client's login named its program
    std::string login;
    std::chrono::system_clock::time_point loginTime = std::chrono::system_clock::now();
};

struct SessionInDatabase {
    ConnectionFacts facts;
    std::string database;
    std::uint16_t blockedBy = 0;  // the spid whose lock it waits for; 0: none
    std::string waitingCommand;   // the statement that waits, as its first word
};

class Catalog {
public:
    explicit Catalog(std::filesystem::path folder);

    // All databases, system ones included, in the order of their ids.
    std::vector<DatabaseEntry> databases() const;
    // The database a name means: the file of that exact name, else the one the server's collation
    // finds (letter case and trailing blanks ignored).
    std::optional<DatabaseFile> find(const std::string& name) const;

    // Records that `user` now stands in the database; false when the database does not exist.
    std::optional<DatabaseFile> enter(const std::string& name, const void* user);
    void leave(const std::string& name, const void* user);

    // What the session view tells of a connection (`user` as for enter), from its login until it ends.
    void describe(const void* user, ConnectionFacts facts);
    void forget(const void* user);
    std::optional<ConnectionFacts> describedAs(const void* user) const;
    // Each described connection with the database it stands in, in the order of their spids.
    std::vector<SessionInDatabase> sessions() const;
    // That `user`'s statement `command` waits for a lock `holder` holds (nullptr: it waits no more).
    void noteWait(const void* user, const void* holder, const std::string& command);

    // Renames the database's file, unless another connection than `self` stands in it.
    RenameOutcome rename(const std::string& from, const std::string& to, const void* self,
                         std::string& renamedFrom);


private:
    void numberNewFilesLocked(const std::vector<DatabaseFile>& files) const;
    std::optional<DatabaseFile> findLocked(const std::string& name) const;
    std::vector<DatabaseFile> filesLocked() const;
    bool usedByOthers(const std::string& name, const void* self) const;

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::multimap<std::string, const void*> users_;
    std::map<const void*, ConnectionFacts> sessions_;
    std::map<const void*, std::pair<const void*, std::string>> waits_;  // holder and command, by waiter
    mutable std::map<std::string, int> ids_;  // of the files, by name
    mutable int nextId_;
};

bool isSystemDatabase(const std::string& name);

} // namespace standin
