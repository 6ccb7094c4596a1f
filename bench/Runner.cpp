// Runs the benchmarks and prints one line per figure: the figure, its floor and their ratio, each
// the median of several runs with the minimum and maximum.
//   bench-runner --work DIR [--runs N] [--rows N,N...]
// DIR/data holds the stand-in's small databases; DIR/Toval1404-ROWS.sqlite the large ones, copied
// afresh into DIR/data as Toval1404 before every year change. Runs of the tool and of its floors
// alternate, so that a noisy neighbour on the machine slows both rather than one. A line whose floor
// is not the same work as the figure (a bare window for the tool) is printed as information, with
// no goal.

#include "bench/Clock.h"
#include "rules/Statements.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string productDatabase = "Toval1404";
const std::string newYear = "1405";
const std::string newSuffix = "b";
const std::string firstDay = "1405/01/01";

struct Outcome {
    int status = -1;
    double wallMs = 0;
    double peakRssMb = 0;
    std::string out;
    std::string err;

    // The "rss_KIND_kb N" lines of a program that reported where its memory lies.
    std::map<std::string, long long> memoryMap() const
    {
        std::map<std::string, long long> kinds;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto end = line.find("_kb ");
            if (line.rfind("rss_", 0) == 0 && end != std::string::npos)
                kinds[line.substr(4, end - 4)] = std::stoll(line.substr(end + 4));
        }
        return kinds;
    }

    std::optional<long long> figure(const std::string& name) const
    {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + " ", 0) == 0)
                return std::stoll(line.substr(name.size() + 1));
        }
        return std::nullopt;
    }
};

// Starts a program with the input on its standard input and waits for it: wall time from just
// before the fork to the end of wait4, and the peak resident memory that wait4 reports.
Outcome launch(const std::vector<std::string>& args, const std::string& input = {})
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const std::int64_t start = bench::monotonicNanos();
    const std::string stamp = std::to_string(start);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        setenv("BENCH_LAUNCH_NS", stamp.c_str(), 1);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The inputs are small (a few statements); the pipe takes them whole.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    close(in[1]);

    Outcome outcome;
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (poll(streams, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.wallMs = static_cast<double>(bench::monotonicNanos() - start) / 1e6;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.peakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return outcome;
}

[[noreturn]] void failed(const std::string& what, const Outcome& outcome)
{
    throw std::runtime_error(what + " failed (status " + std::to_string(outcome.status) + "): " + outcome.err
                             + outcome.out);
}

long long requireFigure(const Outcome& outcome, const std::string& name, const std::string& what)
{
    if (outcome.status != 0)
        failed(what, outcome);
    const auto value = outcome.figure(name);
    if (!value)
        failed(what + " (no " + name + ")", outcome);
    return *value;
}

std::string randomText(std::size_t length)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += letters[pick(device)];
    return text;
}

// tds-standin on a free loopback port, for as long as this object lives.
class StandIn {
public:
    StandIn(const fs::path& dataDir, const std::string& login)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC))
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int quiet = ::open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            const std::string data = dataDir.string();
            execl(BENCH_STANDIN, BENCH_STANDIN, "--data", data.c_str(), "--login", login.c_str(), "--port", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd waiting{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&waiting, 1, 15000) > 0) {
            char buffer[256];
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        // Its later output is not read; keep the pipe open, so the server never writes into a void.
        output_ = out[0];
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) != 0)
            throw std::runtime_error("tds-standin did not start (it said: \"" + line + "\")");
        port_ = std::stoi(line.substr(prefix.size()));
    }
    ~StandIn()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        close(output_);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

// Replaces the served database by a fresh copy of the pristine one; the server opens the file anew
// for every connection, so a rename is enough for it to see the copy.
void freshCopy(const fs::path& pristine, const fs::path& dataDir)
{
    const fs::path part = dataDir / ".Toval1404.part";
    fs::copy_file(pristine, part, fs::copy_options::overwrite_existing);
    fs::remove(dataDir / (productDatabase + ".sqlite-journal"));
    fs::rename(part, dataDir / (productDatabase + ".sqlite"));
}

// Every row of the three tables holds the first day: the year change really ran.
void checkDatesReset(const fs::path& dataDir, const std::string& who)
{
    sqlite3* db = nullptr;
    const std::string path = (dataDir / (productDatabase + ".sqlite")).string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    const std::string sql = "SELECT (SELECT count(*) FROM SR WHERE srdat <> '" + firstDay
        + "') + (SELECT count(*) FROM SK WHERE skdat <> '" + firstDay
        + "') + (SELECT count(*) FROM buy_title WHERE datefact <> '" + firstDay + "')";
    sqlite3_stmt* statement = nullptr;
    long long left = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        left = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (left != 0)
        throw std::runtime_error(who + " left " + std::to_string(left) + " rows without the new date");
}

struct Series {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    double median() const
    {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

std::string spread(const Series& series, const char* unit, int decimals = 1)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.*f %s (%.*f-%.*f)", decimals, series.median(), unit, decimals,
                  series.min(), decimals, series.max());
    return text;
}

// A goal is met when the ratio, as printed (two decimals), is at or below the goal as printed.
const char* verdict(double ratio, double goal)
{
    return std::lround(ratio * 100) <= std::lround(goal * 100) ? "met" : "MISSED";
}

// A goal, or none where the floor is not the same work as the figure: such a line is information.
using Goal = std::optional<double>;

// Per-run ratios of figure to floor, and the line that shows them against the goal.
void printFigure(const std::string& name, const Series& figure, const Series& floor, const std::string& floorName,
                 const char* unit, Goal goal)
{
    Series ratio;
    for (std::size_t i = 0; i < figure.values.size(); ++i)
        ratio.add(figure.values[i] / floor.values[i]);
    char judged[64] = "information: the floor is not the same work";
    if (goal)
        std::snprintf(judged, sizeof judged, "goal <= %.2f  %s", *goal, verdict(ratio.median(), *goal));
    char text[512];
    std::snprintf(text, sizeof text, "%-34s %-28s floor %-28s ratio %.2f (%.2f-%.2f)  %s", name.c_str(),
                  spread(figure, unit).c_str(), spread(floor, unit).c_str(), ratio.median(), ratio.min(),
                  ratio.max(), judged);
    std::cout << text << "\n";
    if (!floorName.empty())
        std::cout << "    floor: " << floorName << "\n";
    std::cout.flush();
}

std::string tsqlPath()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / "tsql";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    throw std::runtime_error("tsql (FreeTDS's freetds-bin) is not installed");
}

struct Options {
    fs::path work;
    int runs = 7;
    std::vector<long> rows{10000, 100000, 1000000};
};

Options parse(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--work") {
            options.work = value;
        } else if (arg == "--runs") {
            options.runs = std::max(1, std::stoi(value));
        } else if (arg == "--rows") {
            options.rows.clear();
            std::istringstream list(value);
            for (std::string count; std::getline(list, count, ',');)
                options.rows.push_back(std::stol(count));
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    if (options.work.empty())
        throw std::invalid_argument("usage: bench-runner --work DIR [--runs N] [--rows N,N...]");
    return options;
}

std::string rowsLabel(long rows)
{
    return rows % 1000000 == 0 ? std::to_string(rows / 1000000) + "M" : rows % 1000 == 0 ? std::to_string(rows / 1000) + "k" : std::to_string(rows);
}

int run(const Options& options)
{
    const fs::path dataDir = options.work / "data";
    const fs::path scriptDir = options.work / "script";
    fs::create_directories(scriptDir);
    auto pristine = [&](long rows) { return options.work / (productDatabase + "-" + std::to_string(rows) + ".sqlite"); };
    freshCopy(pristine(options.rows.front()), dataDir);

    const std::string user = "bench" + randomText(6);
    const std::string password = randomText(20);
    StandIn server(dataDir, user + ":" + password);
    const std::string port = std::to_string(server.port());
    setenv("CHANGEYEAR_ODBC", ("Driver=FreeTDS;Port=" + port + ";UID=" + user + ";PWD=" + password + ";TDS_Version=7.4").c_str(), 1);
    setenv("CHANGEYEAR_SCRIPT_DIR", scriptDir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TDSVER", "7.4", 1);
    setenv("BENCH_MEMORY_MAP", "1", 1);

    const std::vector<std::string> bare{BENCH_BARE_WINDOW};
    const std::vector<std::string> textWindow{BENCH_BARE_WINDOW, "--text"};
    const std::vector<std::string> sameForm{BENCH_SAME_FORM};
    const std::vector<std::string> listing{BENCH_CONNECT_LISTING};
    const std::vector<std::string> startup{BENCH_TOOL, "startup"};
    const std::vector<std::string> change{BENCH_TOOL, "change", productDatabase, newYear, newSuffix};
    const std::string tsql = tsqlPath();
    const std::vector<std::string> tsqlLogin{tsql, "-H", "127.0.0.1", "-p", port, "-U", user, "-P", password,
                                             "-D", productDatabase};

    const auto statements = rules::dateResetStatements(firstDay);
    std::string batch = "BEGIN TRANSACTION\n";
    for (const auto& statement : statements)
        batch += statement + "\n";
    batch += "COMMIT TRANSACTION\ngo\nexit\n";

    std::cout << "ChangeYearToval benchmarks: " << options.runs << " runs each, median (min-max); stand-in on 127.0.0.1:"
              << port << "\n";

    // Warm-up: the first start of each program fills the page cache and the font cache.
    for (const auto* program : {&bare, &textWindow, &sameForm, &listing, &startup})
        launch(*program);

    // The steps on the way to the first paint, as medians, so that a miss shows where the time went.
    const std::vector<std::string> toolSteps{"main_us", "application_us", "fonts_us", "windows_us", "show_us", "shown_us"};
    const std::vector<std::string> bareSteps{"main_us", "application_us", "show_us", "shown_us"};
    std::map<std::string, Series> toolAt, bareAt, formAt;
    Series bareShown, listingTime, floorStartup, toolShown, bareRss, listingRss, toolStartupRss;
    // The fair floor: the same two forms drawn by a bare program, plus the connect and listing; its
    // memory is the form's peak plus what the connect and listing add to a process that is running.
    Series formShown, formFloor, formRss, listingGrowthRss, formRssFloor;
    Series textShown, textRss, textFloor;
    std::map<std::string, Series> bareMemory;
    for (int i = 0; i < options.runs; ++i) {
        const Outcome b = launch(bare);
        const Outcome w = launch(textWindow);
        const Outcome f = launch(sameForm);
        const Outcome l = launch(listing);
        const Outcome t = launch(startup);
        bareShown.add(requireFigure(b, "shown_us", "bare window") / 1000.0);
        bareRss.add(b.peakRssMb);
        textShown.add(requireFigure(w, "shown_us", "window with text") / 1000.0);
        textRss.add(w.peakRssMb);
        for (const auto& [kind, kb] : b.memoryMap())
            bareMemory[kind].add(kb / 1024.0);
        listingTime.add(requireFigure(l, "listing_us", "connect and listing") / 1000.0);
        listingRss.add(l.peakRssMb);
        floorStartup.add(bareShown.values.back() + listingTime.values.back());
        formShown.add(requireFigure(f, "shown_us", "same form") / 1000.0);
        formFloor.add(formShown.values.back() + listingTime.values.back());
        formRss.add(f.peakRssMb);
        listingGrowthRss.add(l.peakRssMb - requireFigure(l, "resident_at_main_kb", "connect and listing") / 1024.0);
        formRssFloor.add(formRss.values.back() + listingGrowthRss.values.back());
        textFloor.add(textShown.values.back() + listingTime.values.back());
        toolShown.add(requireFigure(t, "shown_us", "tool start-up") / 1000.0);
        toolStartupRss.add(t.peakRssMb);
        if (t.figure("listed") != 3 || l.figure("listed") != 3)
            throw std::runtime_error("the listing did not hold the three product databases");
        for (const auto& step : toolSteps)
            toolAt[step].add(requireFigure(t, step, "tool start-up") / 1000.0);
        for (const auto& step : bareSteps)
            bareAt[step].add(requireFigure(b, step, "bare window") / 1000.0);
        for (const auto& step : toolSteps)
            formAt[step].add(requireFigure(f, step, "same form") / 1000.0);
    }
    printFigure("start-up to a filled list", toolShown, floorStartup,
                "bare window " + spread(bareShown, "ms") + " + connect and listing " + spread(listingTime, "ms"), "ms",
                std::nullopt);
    const std::map<std::string, std::string> stepLabels{
        {"main_us", "libraries loaded"}, {"application_us", "QApplication"}, {"fonts_us", "font substitutes"},
        {"windows_us", "windows made"}, {"show_us", "show (the tool: connect and listing)"},
        {"shown_us", "first paint"}};
    auto steps = [&stepLabels](const std::vector<std::string>& names, std::map<std::string, Series>& at) {
        std::string text;
        double previous = 0;
        for (const auto& name : names) {
            char step[96];
            std::snprintf(step, sizeof step, "%s%s +%.1f", text.empty() ? "" : ", ", stepLabels.at(name).c_str(),
                          at[name].median() - previous);
            text += step;
            previous = at[name].median();
        }
        return text;
    };
    {
        Series ratio;
        for (std::size_t i = 0; i < toolShown.values.size(); ++i)
            ratio.add(toolShown.values[i] / textFloor.values[i]);
        char text[256];
        std::snprintf(text, sizeof text,
                      "    beside a window with one line of Persian text, %s, + connect and listing: ratio %.2f (%.2f-%.2f)\n",
                      spread(textShown, "ms").c_str(), ratio.median(), ratio.min(), ratio.max());
        std::cout << text;
    }
    std::cout << "    tool, ms from launch (medians): " << steps(toolSteps, toolAt) << "\n"
              << "    bare window, the same:          " << steps(bareSteps, bareAt) << "\n";
    printFigure("start-up against the same form", toolShown, formFloor,
                "the same two forms drawn by a bare program " + spread(formShown, "ms") + " + connect and listing "
                    + spread(listingTime, "ms"),
                "ms", 1.15);
    std::cout << "    same form, ms from launch (medians): " << steps(toolSteps, formAt) << "\n";
    {
        // Where the tool's time beyond that floor goes: each step of the tool less the same step of
        // the bare program, the show step also less the connect and listing it holds.
        std::string text;
        double toolBefore = 0;
        double formBefore = 0;
        for (const auto& name : toolSteps) {
            double extra = (toolAt[name].median() - toolBefore) - (formAt[name].median() - formBefore);
            std::string label = stepLabels.at(name);
            if (name == "show_us") {
                extra -= listingTime.median();
                label = "show beyond the connect and listing";
            }
            char step[96];
            std::snprintf(step, sizeof step, "%s%s %+.1f", text.empty() ? "" : ", ", label.c_str(), extra);
            text += step;
            toolBefore = toolAt[name].median();
            formBefore = formAt[name].median();
        }
        std::cout << "    tool beyond the same form, ms by step (medians): " << text << "\n";
    }
    printFigure("peak memory against the same form", toolStartupRss, formRssFloor,
                "the same two forms drawn by a bare program " + spread(formRss, "MB")
                    + " + what the connect and listing add to a running process " + spread(listingGrowthRss, "MB")
                    + "; the tool to a filled list",
                "MB", 1.1);

    // The floor of a year change: tsql sends the three statements in one transaction as one batch;
    // a tsql run that only logs in and leaves, made right after it, is subtracted, so what remains
    // is the statements' time (tsql's own timer, "-o t", times result handling, not the batch).
    // Each run goes through every size, the tool and tsql in turn, so that the growth from one size
    // to the next is measured on runs made side by side, for the tool and for tsql alike.
    std::map<long, Series> toolChange, tsqlChange, tsqlWall, tsqlLoginWall, toolPeak;
    std::map<std::string, Series> toolMemory;
    for (int i = -1; i < options.runs; ++i) {
        for (const long rows : options.rows) {
            // Run -1 warms the cache with the files of each size and is not counted. The tool and
            // tsql take turns at going first, so neither always meets the other's after-effects.
            Outcome t, s, loginOnly;
            auto runTool = [&] {
                freshCopy(pristine(rows), dataDir);
                fs::remove(scriptDir / "UpdateToval.sql");
                t = launch(change);
                requireFigure(t, "change_us", "tool year change");
                checkDatesReset(dataDir, "the tool");
                std::ifstream script(scriptDir / "UpdateToval.sql", std::ios::binary);
                const std::string written((std::istreambuf_iterator<char>(script)), {});
                if (written != rules::renameStatement(productDatabase, "Toval" + newYear + newSuffix) + "\r\n")
                    throw std::runtime_error("the tool wrote an unexpected script: " + written);
            };
            auto runTsql = [&] {
                freshCopy(pristine(rows), dataDir);
                s = launch(tsqlLogin, batch);
                if (s.status != 0 || s.out.find("Msg ") != std::string::npos || s.err.find("Msg ") != std::string::npos)
                    failed("tsql year change", s);
                checkDatesReset(dataDir, "tsql");
                loginOnly = launch(tsqlLogin, "exit\n");
                if (loginOnly.status != 0)
                    failed("tsql login", loginOnly);
            };
            if (i % 2 == 0) {
                runTool();
                runTsql();
            } else {
                runTsql();
                runTool();
            }
            if (i < 0)
                continue;
            toolChange[rows].add(*t.figure("change_us") / 1000.0);
            toolPeak[rows].add(t.peakRssMb);
            if (rows == options.rows.back()) {
                for (const auto& [kind, kb] : t.memoryMap())
                    toolMemory[kind].add(kb / 1024.0);
            }
            tsqlChange[rows].add(s.wallMs - loginOnly.wallMs);
            tsqlWall[rows].add(s.wallMs);
            tsqlLoginWall[rows].add(loginOnly.wallMs);
        }
    }
    for (const long rows : options.rows)
        printFigure("year change, " + rowsLabel(rows) + " rows a table", toolChange[rows], tsqlChange[rows],
                    "tsql, the three updates in one transaction: its run " + spread(tsqlWall[rows], "ms")
                        + " less a run that only logs in " + spread(tsqlLoginWall[rows], "ms"),
                    "ms", 1.1);
    // The growth from each size to the next, run by run: the tool's beside tsql's, which does the
    // same work per row on the server. A tool that did work of its own per row would grow faster.
    for (std::size_t k = 1; k < options.rows.size(); ++k) {
        const long small = options.rows[k - 1];
        const long large = options.rows[k];
        Series toolGrowth, tsqlGrowth;
        for (std::size_t i = 0; i < toolChange[large].values.size(); ++i) {
            toolGrowth.add(toolChange[large].values[i] / toolChange[small].values[i]);
            tsqlGrowth.add(tsqlChange[large].values[i] / tsqlChange[small].values[i]);
        }
        printFigure("year change growth, " + rowsLabel(small) + " to " + rowsLabel(large), toolGrowth, tsqlGrowth,
                    "tsql's growth over the same runs; the rows grew " + std::to_string(large / small) + " x", "x", 1.0);
    }
    const Series& toolRss = toolPeak[options.rows.back()];

    printFigure("peak memory, whole year change", toolRss, bareRss,
                "bare Qt window (431x240); for comparison, the tool to a filled list " + spread(toolStartupRss, "MB")
                    + ", connect and listing alone " + spread(listingRss, "MB") + ", a window with one line of text "
                    + spread(textRss, "MB"),
                "MB", std::nullopt);
    // Resident memory by kind of mapping at the end (the tool after the year change, the bare window
    // once shown): what the tool holds beyond its floor.
    std::string kinds;
    for (const auto& [kind, tool] : toolMemory) {
        const double floor = bareMemory.count(kind) ? bareMemory[kind].median() : 0.0;
        char text[128];
        std::snprintf(text, sizeof text, "%s%s %.1f (+%.1f)", kinds.empty() ? "" : ", ", kind.c_str(), tool.median(),
                      tool.median() - floor);
        kinds += text;
    }
    if (!kinds.empty())
        std::cout << "    tool's resident MB by kind (beyond the bare window): " << kinds << "\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    signal(SIGPIPE, SIG_IGN);
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "bench-runner: " << e.what() << "\n";
        return 1;
    }
}
