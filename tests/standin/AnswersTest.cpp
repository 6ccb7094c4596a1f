// The cases of answers.txt through the FreeTDS ODBC driver: every message with its number and
// text, and the first value of each result. pytds runs the same file (answers_pytds.py).

#include "tests/standin/OdbcClient.h"
#include "tests/support/StandIn.h"
#include "text/Text.h"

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
using standintest::Parameter;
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
    std::vector<std::pair<std::string, Parameter>> parameters;  // by name, with its @
    std::vector<std::pair<std::string, std::string>> outputs;    // name, value expected back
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

// The pieces of a params line between commas outside parentheses and quotes.
std::vector<std::string> declarationsOf(const std::string& line)
{
    std::vector<std::string> pieces(1);
    int depth = 0;
    bool quoted = false;
    for (const char c : line) {
        quoted = quoted != (c == '\'');
        depth += quoted ? 0 : c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ',' && depth == 0 && !quoted)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "@p int = 1", "@s nvarchar(10) = N'ab'", "@d datetime = NULL", "@o int output".
std::pair<std::string, Parameter> parameterOf(const std::string& piece)
{
    const auto equals = piece.find('=');
    std::string declaration = trimmed(piece.substr(0, equals));
    Parameter parameter;
    const auto space = declaration.find(' ');
    const std::string name = declaration.substr(0, space);
    declaration = trimmed(declaration.substr(space + 1));
    if (declaration.size() > 7 && declaration.substr(declaration.size() - 7) == " output") {
        parameter.output = true;
        declaration = trimmed(declaration.substr(0, declaration.size() - 7));
    }
    parameter.declaration = declaration;
    if (equals != std::string::npos) {
        std::string value = trimmed(piece.substr(equals + 1));
        if (value.rfind("N'", 0) == 0)
            value.erase(0, 1);
        if (value == "NULL")
            parameter.value = std::nullopt;
        else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            parameter.value = replaced(value.substr(1, value.size() - 2), "''", "'");
        else
            parameter.value = value;
    }
    return {name, parameter};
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
            table.cases.push_back({number, true, quotedValue(line), {}, {}, {}, {}, {}, {}});
        } else if (line.rfind("> ", 0) == 0) {
            table.cases.push_back({number, false, line.substr(2), {}, {}, {}, {}, {}, {}});
        } else if (table.cases.empty()) {
            throw std::runtime_error("line " + std::to_string(number) + " comes before any case");
        } else if (line == ">>" || line.rfind(">> ", 0) == 0) {
            table.cases.back().text += "\n" + line.substr(std::min<std::size_t>(line.size(), 3));
        } else if (line.rfind("see ", 0) == 0) {
            // The documentation the case follows.
        } else if (line.rfind("params ", 0) == 0) {
            for (const auto& piece : declarationsOf(line.substr(7)))
                table.cases.back().parameters.push_back(parameterOf(piece));
        } else if (line.rfind("out ", 0) == 0) {
            const auto equals = line.find(" = ");
            table.cases.back().outputs.emplace_back(line.substr(4, equals - 4), line.substr(equals + 3));
        } else if (line.rfind("at line ", 0) == 0) {
            // The driver names no line: pytds checks it.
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

// The batch with each @name of its parameters as a ?, and the parameters in the order of the marks.
std::string withMarks(const std::string& batch, const Case& c, std::vector<Parameter>& bound)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < batch.size();) {
        quoted = quoted != (batch[i] == '\'');
        const auto nameEnd = batch.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", i + 1);
        const std::string name = batch.substr(i, nameEnd == std::string::npos ? std::string::npos : nameEnd - i);
        const auto parameter = std::find_if(c.parameters.begin(), c.parameters.end(), [&](const auto& p) {
            return text::equalsIgnoringCase(p.first, name);
        });
        if (!quoted && batch[i] == '@' && parameter != c.parameters.end()) {
            out += '?';
            bound.push_back(parameter->second);
            i += name.size();
            continue;
        }
        out += batch[i++];
    }
    return out;
}

void expectAnswer(const Case& c, standintest::Answer answer)
{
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

// A case with parameters goes by SQLExecDirect (sp_executesql); one that only reads also prepared
// and run twice (the prepared statement procedures), each run answering the same. FreeTDS keeps
// back the output parameters of its own sp_executesql, so a case with one calls sp_executesql by
// name ({call}), with the statement and the declarations as its first parameters.
void expectAnswerWithParameters(OdbcClient& client, const Case& c)
{
    std::vector<Parameter> bound;
    std::string sql = withMarks(c.text, c, bound);
    if (!c.outputs.empty()) {
        std::string declarations;
        bound.clear();
        for (const auto& [name, parameter] : c.parameters) {
            declarations += (declarations.empty() ? "" : ", ") + name + " " + parameter.declaration +
                            (parameter.output ? " output" : "");
            bound.push_back(parameter);
        }
        bound.insert(bound.begin(), {Parameter{"nvarchar(4000)", c.text, false}, Parameter{"nvarchar(4000)", declarations, false}});
        sql = "{call sp_executesql(";
        for (std::size_t i = 0; i < bound.size(); ++i)
            sql += i ? ", ?" : "?";
        sql += ")}";
    }
    const bool reads = text::lowerAscii(c.text).rfind("select", 0) == 0;
    for (const int executions : {0, 2}) {
        if (executions > 0 && !reads)
            break;
        SCOPED_TRACE(executions ? "prepared, run twice" : "run directly");
        auto parameters = bound;
        for (const auto& answer : client.answer(sql, parameters, executions))
            expectAnswer(c, answer);
        for (const auto& [name, value] : c.outputs) {
            const auto given = std::find_if(c.parameters.begin(), c.parameters.end(), [&](const auto& p) { return p.first == name; });
            ASSERT_NE(given, c.parameters.end()) << "no parameter " << name;
            const auto& got = parameters[2 + static_cast<std::size_t>(given - c.parameters.begin())].value;
            EXPECT_EQ(got.value_or("NULL"), value) << name;
        }
    }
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
        if (c.parameters.empty())
            expectAnswer(c, client->answer(c.text));
        else
            expectAnswerWithParameters(*client, c);
    }
    client.reset();
    EXPECT_TRUE(fs::is_empty(outside)) << "a file was made outside the data folder";
    fs::remove_all(outside);
}

} // namespace
