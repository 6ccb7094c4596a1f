// The cases of answers.txt through the FreeTDS ODBC driver: every message with its number and
// text, and the first value of each result. pytds runs the same file (answers_pytds.py).

#include "tests/standin/OdbcClient.h"
#include "tests/support/StandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace {

using standintest::Message;
using standintest::OdbcClient;
using testsupport::StandIn;
namespace fs = std::filesystem;

struct Case {
    int line = 0;
    bool login = false;
    std::string text;  // the batch, or the login's database
    std::vector<Message> messages;
    std::optional<std::string> firstValue;
    std::optional<std::string> firstType;
    std::optional<std::vector<std::string>> columns;  // the first result's column names ("" unnamed)
};

struct Table {
    std::string script;
    std::vector<std::string> databases;
    std::vector<Case> cases;
};

std::string quotedValue(const std::string& text)
{
    const auto open = text.find('\'');
    const auto close = text.rfind('\'');
    if (open == std::string::npos || close <= open)
        throw std::runtime_error("a quoted name was expected in: " + text);
    return text.substr(open + 1, close - open - 1);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// "spid, ecid, -": the names in order, "-" for an unnamed column.
std::vector<std::string> columnNames(const std::string& list)
{
    std::vector<std::string> names;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        names.push_back(item == "-" ? std::string() : item);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + (name.empty() ? std::string("-") : name);
    return text;
}

Table readTable(const std::string& path, const std::string& user, const std::string& outside)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    Table table;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = replaced(replaced(line, "$USER", user), "$OUTSIDE", outside);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("script ", 0) == 0) {
            table.script = line.substr(7);
        } else if (line.rfind("database ", 0) == 0) {
            table.databases.push_back(quotedValue(line));
        } else if (line.rfind("login ", 0) == 0) {
            table.cases.push_back({number, true, quotedValue(line), {}, {}, {}});
        } else if (line.rfind("> ", 0) == 0) {
            table.cases.push_back({number, false, line.substr(2), {}, {}, {}});
        } else if (table.cases.empty()) {
            throw std::runtime_error("line " + std::to_string(number) + " comes before any case");
        } else if (line == ">>" || line.rfind(">> ", 0) == 0) {
            table.cases.back().text += "\n" + line.substr(std::min<std::size_t>(line.size(), 3));
        } else if (line.rfind("at line ", 0) == 0) {
            // The driver names no line: pytds checks it.
        } else if (line.rfind("see ", 0) == 0) {
            // The documentation the case follows, for the reader.
        } else if (line.rfind("type ", 0) == 0) {
            table.cases.back().firstType = line.substr(5);
        } else if (line.rfind("columns ", 0) == 0) {
            table.cases.back().columns = columnNames(line.substr(8));
        } else if (line.rfind("= ", 0) == 0) {
            table.cases.back().firstValue = line.substr(2);
        } else if (line.rfind("return ", 0) == 0) {
            // The driver does not show the return status of a procedure called from a batch.
        } else {
            std::istringstream fields(line);
            Message message;
            fields >> message.number >> message.level >> message.state;
            fields.get();
            std::getline(fields, message.text);
            if (!fields && message.text.empty())
                throw std::runtime_error("line " + std::to_string(number) + " is no message");
            table.cases.back().messages.push_back(message);
        }
    }
    return table;
}

// The FreeTDS driver hands on no message's level, state or line (pytds checks those): number and text.
std::string described(const std::vector<Message>& messages)
{
    std::string text;
    for (const auto& m : messages)
        text += std::to_string(m.number) + " " + m.text + "\n";
    return text.empty() ? "(no message)\n" : text;
}

TEST(Answers, EveryCaseAsSqlServerAnswersIt)
{
    StandIn server;
    const fs::path outside = fs::path(server.dataDir()).string() + "-outside";
    fs::create_directory(outside);
    const Table table = readTable(ANSWERS_FILE, server.user(), outside.string());
    for (const auto& name : table.databases)
        server.createDatabase(name, table.script);

    std::unique_ptr<OdbcClient> client;
    for (const Case& c : table.cases) {
        SCOPED_TRACE("answers.txt line " + std::to_string(c.line) + ": " + c.text);
        if (c.login) {
            const std::string connection = "Driver={FreeTDS};Server={127.0.0.1};Port={" + std::to_string(server.port()) +
                                           "};UID={" + server.user() + "};PWD={" + server.password() +
                                           "};TDS_Version={7.4};Database={" + c.text + "};";
            client.reset();
            // The driver lists a refused login's messages in an order of its own, after them one of its own.
            auto messages = OdbcClient::loginMessages(connection);
            std::erase_if(messages, [](const Message& m) { return m.number == 0; });
            auto expected = c.messages;
            const auto byNumber = [](const Message& a, const Message& b) { return a.number < b.number; };
            std::sort(messages.begin(), messages.end(), byNumber);
            std::sort(expected.begin(), expected.end(), byNumber);
            EXPECT_EQ(described(messages), described(expected));
            if (c.messages.empty())
                client = std::make_unique<OdbcClient>(connection);
            continue;
        }
        ASSERT_TRUE(client) << "no connection for this batch";
        auto answer = client->answer(c.text);
        auto expected = c.messages;
        // Messages of differing levels the driver ranks in an order of its own (pytds checks the order).
        if (std::adjacent_find(expected.begin(), expected.end(),
                               [](const Message& a, const Message& b) { return a.level != b.level && a.level && b.level; }) !=
            expected.end()) {
            const auto byNumber = [](const Message& a, const Message& b) { return a.number < b.number; };
            std::sort(answer.messages.begin(), answer.messages.end(), byNumber);
            std::sort(expected.begin(), expected.end(), byNumber);
        }
        EXPECT_EQ(described(answer.messages), described(expected));
        if (c.firstType) {
            EXPECT_EQ(answer.firstType.value_or("(no result)"), *c.firstType);
        }
        if (c.firstValue) {
            // The driver gives a binary as its hexadecimal digits alone, in lower case; the table
            // writes it as T-SQL does.
            std::string value = answer.firstValue.value_or("(no row)");
            if (answer.firstType && answer.firstType->rfind("varbinary", 0) == 0 && answer.firstValue && value != "NULL") {
                std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
                value = "0x" + value;
            }
            EXPECT_EQ(value, *c.firstValue);
        }
        if (c.columns) {
            EXPECT_EQ(answer.columnNames ? joined(*answer.columnNames) : std::string("(no result)"), joined(*c.columns));
        }
    }
    client.reset();
    EXPECT_TRUE(fs::is_empty(outside)) << "a file was made outside the data folder";
    fs::remove_all(outside);
}

} // namespace
