"""The cases of answers.txt through pytds, a client written apart from FreeTDS: every message with
its number, level, state and text, and the first value of each result; then a rename while another
connection uses the database, the order and grouping of the collation, blocking locks ended by the
client's time-out, and the connection beyond the cap.

usage: answers_pytds.py TDS_STANDIN ANSWERS_FILE
"""

import os
import secrets
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import pytds

# The product's three tables, empty, as the other tests make them.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "product-tables.sql"),
          encoding="utf-8") as tables:
    PRODUCT_TABLES = tables.read()


def quoted_value(line):
    return line[line.index("'") + 1:line.rindex("'")]


def read_table(path, user, outside):
    script, databases, cases = "", [], []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\n").replace("$USER", user).replace("$OUTSIDE", outside)
            if not line or line.startswith("#"):
                continue
            if line.startswith("script "):
                script = line[len("script "):]
            elif line.startswith("database "):
                databases.append(quoted_value(line))
            elif line.startswith("login "):
                cases.append({"line": number, "login": True, "text": quoted_value(line), "messages": [], "value": None})
            elif line.startswith("> "):
                cases.append({"line": number, "login": False, "text": line[2:], "messages": [], "value": None})
            elif line == ">>" or line.startswith(">> "):
                cases[-1]["text"] += "\n" + line[3:]
            elif line.startswith("at line "):
                cases[-1]["messages"][-1] += (int(line[len("at line "):]),)
            elif line.startswith("= "):
                cases[-1]["value"] = line[2:]
            elif line.startswith("return "):
                cases[-1]["return"] = int(line[len("return "):])
            elif line.startswith("see "):
                pass  # the documentation the case follows, for its reader
            else:
                number_, level, state, text = line.split(" ", 3)
                cases[-1]["messages"].append((int(number_), int(level), int(state), text))
    return script, databases, cases


class Server:
    def __init__(self, program, options=()):
        self.folder = tempfile.mkdtemp(prefix="standin-pytds-")
        self.data = os.path.join(self.folder, "data")
        self.outside = os.path.join(self.folder, "outside")
        os.mkdir(self.data)
        os.mkdir(self.outside)
        self.user = "u" + secrets.token_hex(4)
        self.password = "p" + secrets.token_hex(8)
        self.process = subprocess.Popen(
            [program, "--data", self.data, "--login", self.user + ":" + self.password, "--port", "0", *options],
            stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        prefix = "listening on 127.0.0.1:"
        if not first.startswith(prefix):
            self.stop()
            raise RuntimeError("tds-standin did not start: " + first)
        self.port = int(first[len(prefix):])

    def create_database(self, name, script):
        part = os.path.join(self.data, ".part")
        with sqlite3.connect(part) as db:
            db.executescript(script)
        db.close()
        os.rename(part, os.path.join(self.data, name + ".sqlite"))

    def connect(self, database, login_timeout=5):
        return pytds.connect(server="127.0.0.1", port=self.port, database=database, user=self.user,
                             password=self.password, autocommit=True, login_timeout=login_timeout)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def messages_of(session_messages, expected):
    """The messages as the table writes them: with their line where the table names one."""
    got = []
    for i, m in enumerate(session_messages):
        message = (m["msgno"], m["severity"], m["state"], m["message"])
        if i < len(expected) and len(expected[i]) > 4:
            message += (m["line_number"],)
        got.append(message)
    return got


def run_cases(server, cases):
    failures = []
    connection = None
    for case in cases:
        where = "answers.txt line {}: {}".format(case["line"], case["text"])
        if case["login"]:
            if connection is not None:
                connection.close()
                connection = None
            try:
                connection = server.connect(case["text"], login_timeout=2)
                got = []
            except pytds.OperationalError as failure:
                # pytds raises the last message and joins the texts of all of them.
                got = [(failure.number, failure.severity, failure.state, str(failure))]
            expected = case["messages"]
            if expected:
                last = expected[-1]
                expected = [(last[0], last[1], last[2], " ".join(m[3] for m in case["messages"]))]
            if got != expected:
                failures.append("{}\n  got      {}\n  expected {}".format(where, got, expected))
            continue
        cursor = connection.cursor()
        value = None
        expected = case["messages"]
        try:
            cursor.execute(case["text"])
            while True:
                if cursor.description and value is None:
                    row = cursor.fetchone()
                    if row is not None:
                        value = "NULL" if row[0] is None else str(row[0])
                if not cursor.nextset():
                    break
            got = messages_of(cursor._session.messages, expected)
        except pytds.Error:
            # As the ODBC driver, what the client reports ends at the first error; the rest of
            # the reply is read and left aside, so that it is not taken for the next one's.
            # pytds drops the 3621 that follows the error it raises (the FreeTDS driver shows it).
            expected = [m for m in case["messages"] if m[0] != 3621]
            got = messages_of(cursor._session.messages, expected)
            for _ in range(100):
                try:
                    if not cursor.nextset():
                        break
                except pytds.Error:
                    continue
        if got != expected:
            failures.append("{}\n  got      {}\n  expected {}".format(where, got, expected))
        if "return" in case and cursor.get_proc_return_status() != case["return"]:
            failures.append("{}\n  got return status {!r}, expected {}".format(
                where, cursor.get_proc_return_status(), case["return"]))
        if case["value"] is not None and value != case["value"]:
            failures.append("{}\n  got value {!r}, expected {!r}".format(where, value, case["value"]))
    if connection is not None:
        connection.close()
    return failures


def rename_while_in_use(server):
    """A rename while another connection uses the database is refused at once, with 5030."""
    server.create_database("Toval1390", "CREATE TABLE t(a);")
    renaming = server.connect("master")
    user = server.connect("Toval1390")
    # The other connection leaves soon after: a server that waited for it would rename.
    leaving = threading.Timer(0.3, user.close)
    leaving.start()
    cursor = renaming.cursor()
    got = None
    try:
        cursor.execute("EXEC sp_renamedb 'Toval1390', 'Toval1391'")
    except pytds.OperationalError as failure:
        got = (failure.number, failure.severity, failure.state, failure.text)
    leaving.join()
    renaming.close()
    expected = (5030, 16, 2, "The database could not be exclusively locked to perform the operation.")
    if got != expected:
        return ["rename while in use\n  got      {}\n  expected {}".format(got, expected)]
    if not os.path.exists(os.path.join(server.data, "Toval1390.sqlite")):
        return ["rename while in use: the database was renamed"]
    return []


def order_and_distinct(server):
    """ORDER BY and DISTINCT answer as SQL Server's default collation does."""
    server.create_database("Letters", "CREATE TABLE letters(c TEXT); "
                           "INSERT INTO letters VALUES ('A'), ('B'), ('Z'), ('a'), ('b'), ('e'), ('\u00e9'), "
                           "('Ali'), ('ALI  '), ('ali');")
    failures = []
    with server.connect("Letters") as connection:
        cursor = connection.cursor()
        cursor.execute("SELECT c FROM letters WHERE LEN(c) = 1 ORDER BY c")
        ordered = [row[0] for row in cursor.fetchall()]
        if ordered != ["a", "A", "b", "B", "e", "\u00e9", "Z"]:
            failures.append("ORDER BY: got {}".format(ordered))
        cursor.execute("SELECT DISTINCT c FROM letters WHERE c LIKE 'ali%'")
        distinct = cursor.fetchall()
        if len(distinct) != 1:
            failures.append("DISTINCT: got {}".format(distinct))
        cursor.execute("SELECT COUNT(*) FROM letters GROUP BY c HAVING COUNT(*) > 2")
        if cursor.fetchall() != [(3,)]:
            failures.append("GROUP BY: Ali, 'ALI  ' and ali are not one group")
    return failures


def timed_out(connection, sql):
    """Runs sql; how long it took, and whether the client's time-out ended it."""
    began = time.monotonic()
    try:
        connection.cursor().execute(sql)
        return time.monotonic() - began, False
    except pytds.TimeoutError:
        return time.monotonic() - began, True


def blocking_locks(server):
    """A reader and a writer wait behind an uncommitted update until it is released; the client's
    time-out ends the wait with an attention that the server acknowledges, and the session goes on."""
    server.create_database("Toval1404", PRODUCT_TABLES + "INSERT INTO SR(srdat) VALUES ('1404/02/02'), ('1404/03/03');")
    failures = []
    holder = pytds.connect(server="127.0.0.1", port=server.port, database="Toval1404", user=server.user,
                           password=server.password, autocommit=False, login_timeout=5)
    holder.cursor().execute("UPDATE SR SET srdat = '1405/01/01'")
    other = pytds.connect(server="127.0.0.1", port=server.port, database="Toval1404", user=server.user,
                          password=server.password, autocommit=True, login_timeout=5, timeout=1)
    for what, sql in (("reader", "SELECT COUNT(*) FROM SR"), ("writer", "UPDATE SR SET srdat = '1406/01/01'")):
        took, ended = timed_out(other, sql)
        if not ended or took < 0.9:
            failures.append("{}: not blocked until its time-out ({:.2f} s, timed out: {})".format(what, took, ended))
        cursor = other.cursor()
        cursor.execute("SELECT 1")
        if cursor.fetchone() != (1,):
            failures.append("{}: the session is not usable after the time-out".format(what))
    # Once the holder commits, the reader reads what it committed.
    releasing = threading.Timer(0.3, holder.commit)
    releasing.start()
    cursor = other.cursor()
    cursor.execute("SELECT COUNT(*) FROM SR WHERE srdat = '1405/01/01'")
    if cursor.fetchone() != (2,):
        failures.append("reader after the commit: the committed update is not seen")
    releasing.join()
    holder.close()
    other.close()
    print("blocking locks: a reader and a writer waited for their time-out of 1 s; the session went on")
    return failures


def connection_cap(server, cap):
    """The connection beyond the cap is told so with 17809, then closed."""
    connections = [server.connect("master") for _ in range(cap)]
    failures = []
    try:
        server.connect("master").close()
        failures.append("connection {} beyond the cap of {} was let in".format(cap + 1, cap))
    except pytds.Error as failure:
        got = (getattr(failure, "number", None), str(failure))
        print("connection {}: {} {}".format(cap + 1, got[0], got[1]))
        if got[0] != 17809:
            failures.append("connection beyond the cap: got {}".format(got))
    for connection in connections:
        connection.close()
    return failures


def main():
    program, answers = sys.argv[1], sys.argv[2]
    failures = []
    server = Server(program)
    try:
        script, databases, cases = read_table(answers, server.user, server.outside)
        for name in databases:
            server.create_database(name, script)
        failures += run_cases(server, cases)
        if server.process.poll() is not None:
            failures.append("the server ended during the cases")
        if os.listdir(server.outside):
            failures.append("files were made outside the data folder: {}".format(os.listdir(server.outside)))
    finally:
        server.stop()
    for check in (rename_while_in_use, order_and_distinct, blocking_locks):
        server = Server(program)
        try:
            failures += check(server)
        finally:
            server.stop()
    server = Server(program, ["--max-connections", "64"])
    try:
        failures += connection_cap(server, 64)
    finally:
        server.stop()
    return report(failures)


def report(failures):
    """Prints the failures and their count; the exit code."""
    for failure in failures:
        print(failure)
    print("{} failure(s)".format(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
