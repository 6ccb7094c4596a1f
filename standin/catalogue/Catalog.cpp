#include "standin/catalogue/Catalog.h"

#include "standin/language/Collation.h"
#include "text/Text.h"

#include <algorithm>

namespace standin {

namespace fs = std::filesystem;

namespace {

// In the order of SQL Server's ids: master is 1, tempdb 2, model 3, msdb 4.
const char* const systemDatabases[] = {"master", "tempdb", "model", "msdb"};
constexpr int firstUserId = 5;
const std::string extension = ".sqlite";

} // namespace

bool isSystemDatabase(const std::string& name)
{
    return std::any_of(std::begin(systemDatabases), std::end(systemDatabases),
                       [&](const char* s) { return sameText(name, s); });
}

Catalog::Catalog(fs::path folder) : folder_(std::move(folder)), nextId_(firstUserId)
{
    std::lock_guard lock(mutex_);
    numberNewFilesLocked(filesLocked());
}

// Files seen for the first time are numbered in the order they were last written, which for files
// the server has not yet touched is the order they were made.
void Catalog::numberNewFilesLocked(const std::vector<DatabaseFile>& files) const
{
    std::vector<std::pair<fs::file_time_type, std::string>> fresh;
    for (const auto& file : files)
        if (!ids_.count(file.name) && !isSystemDatabase(file.name)) {
            std::error_code error;
            fresh.emplace_back(fs::last_write_time(file.path, error), file.name);
        }
    std::sort(fresh.begin(), fresh.end());
    for (const auto& [written, name] : fresh)
        ids_[name] = nextId_++;
}

std::vector<DatabaseFile> Catalog::filesLocked() const
{
    std::vector<DatabaseFile> files;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string fileName = text::utf8FromPath(it->path().filename());
        if (fileName.size() <= extension.size() ||
            fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0)
            continue;
        std::error_code notFile;
        if (!it->is_regular_file(notFile))
            continue;
        files.push_back({fileName.substr(0, fileName.size() - extension.size()), it->path()});
    }
    return files;
}

std::vector<DatabaseEntry> Catalog::databases() const
{
    std::lock_guard lock(mutex_);
    const auto files = filesLocked();
    numberNewFilesLocked(files);
    std::vector<DatabaseEntry> all;
    int systemId = 1;
    for (const char* name : systemDatabases)
        all.push_back({name, systemId++});
    for (const auto& file : files)
        if (!isSystemDatabase(file.name))
            all.push_back({file.name, ids_.at(file.name)});
    std::sort(all.begin(), all.end(), [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.id < b.id; });
    return all;
}

std::optional<DatabaseFile> Catalog::findLocked(const std::string& name) const
{
    const auto files = filesLocked();
    for (const auto& file : files)
        if (file.name == name)
            return file;
    for (const char* system : systemDatabases)
        if (sameText(name, system))
            return DatabaseFile{system, {}};
    for (const auto& file : files)
        if (sameText(file.name, name))
            return file;
    return std::nullopt;
}

std::optional<DatabaseFile> Catalog::find(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    return findLocked(name);
}

std::optional<DatabaseFile> Catalog::enter(const std::string& name, const void* user)
{
    std::lock_guard lock(mutex_);
    auto file = findLocked(name);
    if (file)
        users_.emplace(file->name, user);
    return file;
}

void Catalog::leave(const std::string& name, const void* user)
{
    std::lock_guard lock(mutex_);
    auto [first, last] = users_.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (it->second == user) {
            users_.erase(it);
            return;
        }
}

void Catalog::describe(const void* user, ConnectionFacts facts)
{
    std::lock_guard lock(mutex_);
    sessions_[user] = std::move(facts);
}

void Catalog::forget(const void* user)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(user);
    waits_.erase(user);
}

std::optional<ConnectionFacts> Catalog::describedAs(const void* user) const
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(user);
    return it == sessions_.end() ? std::nullopt : std::optional<ConnectionFacts>(it->second);
}

void Catalog::noteWait(const void* user, const void* holder, const std::string& command)
{
    std::lock_guard lock(mutex_);
    if (holder)
        waits_[user] = {holder, command};
    else
        waits_.erase(user);
}

std::vector<SessionInDatabase> Catalog::sessions() const
{
    std::lock_guard lock(mutex_);
    std::vector<SessionInDatabase> all;
    for (const auto& [database, user] : users_)
        if (auto it = sessions_.find(user); it != sessions_.end()) {
            SessionInDatabase session{it->second, database, 0, {}};
            if (auto wait = waits_.find(user); wait != waits_.end()) {
                if (auto holder = sessions_.find(wait->second.first); holder != sessions_.end())
                    session.blockedBy = holder->second.spid;
                session.waitingCommand = wait->second.second;
            }
            all.push_back(std::move(session));
        }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.facts.spid < b.facts.spid; });
    return all;
}

bool Catalog::usedByOthers(const std::string& name, const void* self) const
{
    auto [first, last] = users_.equal_range(name);
    return std::any_of(first, last, [&](const auto& entry) { return entry.second != self; });
}

RenameOutcome Catalog::rename(const std::string& from, const std::string& to, const void* self,
                              std::string& renamedFrom)
{
    // The new name becomes a file name in the folder, and must stay one.
    if (to.empty() || to == "." || to == ".." || to.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
        return RenameOutcome::unusableName;
    // As on SQL Server, a database that another connection uses cannot be renamed, not even
    // for a moment: the renaming client must be the only one left.
    std::lock_guard lock(mutex_);
    auto file = findLocked(from);
    if (!file)
        return RenameOutcome::missing;
    if (file->path.empty())
        return RenameOutcome::systemDatabase;
    auto taken = findLocked(to);
    if (taken && taken->path != file->path)
        return RenameOutcome::nameTaken;
    if (usedByOthers(file->name, self))
        return RenameOutcome::inUse;
    const fs::path target = folder_ / text::pathFromUtf8(to + extension);
    fs::rename(file->path, target);
    if (const auto id = ids_.find(file->name); id != ids_.end()) {
        const int kept = id->second;
        ids_.erase(id);
        ids_[to] = kept;
    }
    // Whatever the renaming connection itself had open follows the file.
    auto [first, last] = users_.equal_range(file->name);
    std::size_t mine = static_cast<std::size_t>(std::distance(first, last));
    users_.erase(first, last);
    for (; mine > 0; --mine)
        users_.emplace(to, self);
    renamedFrom = file->name;
    return RenameOutcome::renamed;
}

} // namespace standin
