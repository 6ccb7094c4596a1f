"""The cases of answers.txt through pytds, a client written apart from FreeTDS: every message with
its number, level, state and text, and the first value of each result; then a rename while another
connection uses the database, the order and grouping of the collation, blocking locks ended by the
client's time-out, and the connection beyond the cap.

usage: answers_pytds.py TDS_STANDIN ANSWERS_FILE
"""

import datetime
import decimal
import os
import secrets
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import datetime
import decimal

import pytds
from pytds import tds_base, tds_types

# The product's three tables, empty, as the other tests make them.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "product-tables.sql"),
          encoding="utf-8") as tables:
    PRODUCT_TABLES = tables.read()


def quoted_value(line):
    return line[line.index("'") + 1:line.rindex("'")]


def split_outside_quotes(text):
    """The pieces of a params line between commas outside parentheses and quotes."""
    pieces, depth, quoted, piece = [], 0, False, ""
    for c in text:
        quoted = quoted != (c == "'")
        if not quoted:
            depth += 1 if c == "(" else -1 if c == ")" else 0
        if c == "," and depth == 0 and not quoted:
            pieces.append(piece)
            piece = ""
        else:
            piece += c
    return pieces + [piece]


def python_value(declaration, literal):
    """The literal of a params line as the Python value pytds sends as the declared type."""
    if literal is None or literal == "NULL":
        return None
    if literal.startswith("N'"):
        literal = literal[1:]
    if literal.startswith("'"):
        literal = literal[1:-1].replace("''", "'")
    kind = declaration.split("(")[0].lower()
    if kind in ("tinyint", "smallint", "int", "bigint"):
        return int(literal)
    if kind == "bit":
        return literal not in ("0", "")
    if kind in ("decimal", "numeric", "money", "smallmoney"):
        return decimal.Decimal(literal)
    if kind in ("float", "real"):
        return float(literal)
    if kind in ("varbinary", "binary"):
        return bytes.fromhex(literal[2:])
    if kind == "date":
        return datetime.date.fromisoformat(literal)
    if kind in ("datetime", "datetime2", "smalldatetime"):
        return datetime.datetime.fromisoformat(literal)
    return literal


def parameter_of(piece):
    """("@p", declaration, literal or None, output) of "@p int = 1" or "@o int output"."""
    declaration, _, literal = piece.partition("=")
    name, declaration = declaration.strip().split(" ", 1)
    declaration = declaration.strip()
    output = declaration.lower().endswith(" output")
    if output:
        declaration = declaration[:-len(" output")].strip()
    return name, declaration, literal.strip() if literal else None, output


def typed(declaration, value):
    column = tds_base.Column()
    # pytds reads "decimal(5, 2)", not "decimal(5,2)".
    column.type = tds_types.sql_type_by_declaration(declaration.replace(",", ", "))
    column.value = value
    column.flags = 0
    return column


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
            elif line.startswith("see "):
                pass  # the documentation the case follows
            elif line.startswith("params "):
                cases[-1]["params"] = [parameter_of(p) for p in split_outside_quotes(line[len("params "):])]
            elif line.startswith("out "):
                name, _, value = line[len("out "):].partition(" = ")
                cases[-1].setdefault("outputs", []).append((name, value))
            elif line.startswith("at line "):
                cases[-1]["messages"][-1] += (int(line[len("at line "):]),)
            elif line.startswith("type "):
                cases[-1]["type"] = line[len("type "):].replace("numeric(", "decimal(")
            elif line.startswith("columns "):
                cases[-1]["columns"] = ["" if name.strip() == "-" else name.strip()
                                        for name in line[len("columns "):].split(",")]
            elif line.startswith("= "):
                cases[-1]["value"] = line[2:]
            elif line.startswith("return "):
                cases[-1]["return"] = int(line[len("return "):])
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


# pytds's type codes of cursor.description: the name SQL Server gives the type, the Python type of
# its values, and what the name is followed by (the size of a text or binary, the precision and
# scale of a decimal, the digits of a datetime2's seconds). pytds names numeric decimal.
PYTDS_TYPES = {
    56: ("int", int, None), 127: ("bigint", int, None), 50: ("bit", bool, None), 62: ("float", float, None),
    60: ("money", decimal.Decimal, None), 106: ("decimal", decimal.Decimal, "precision,scale"),
    231: ("nvarchar", str, "size"), 167: ("varchar", str, "size"), 165: ("varbinary", bytes, "size"),
    40: ("date", datetime.date, None), 61: ("datetime", datetime.datetime, None),
    42: ("datetime2", datetime.datetime, "precision"),
}


def described_type(column, value):
    """The first column's type as SQL Server names it, from what pytds says of it and its value."""
    _, code, _, size, precision, scale, _ = column
    if code not in PYTDS_TYPES:
        return "type code {}".format(code)
    name, python_type, detail = PYTDS_TYPES[code]
    if detail == "size":
        name += "({})".format(int(size))
    elif detail == "precision,scale":
        name += "({},{})".format(precision, scale)
    elif detail == "precision":
        name += "({})".format(precision)
    if value is not None and type(value) is not python_type:
        name += " holding a " + type(value).__name__
    return name


def value_text(column, value):
    """The value as the table writes it, the same whatever the client."""
    code, scale, precision = column[1], column[5], column[4]
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, bytes):
        return "0x" + value.hex().upper()
    if isinstance(value, decimal.Decimal):
        return "{:.{}f}".format(value, 4 if code == 60 else scale)
    if isinstance(value, datetime.datetime):
        digits = 3 if code == 61 else precision
        fraction = "{:06d}0".format(value.microsecond)[:digits]
        return value.strftime("%Y-%m-%d %H:%M:%S") + ("." + fraction if digits else "")
    if isinstance(value, float):
        return "{:.15g}".format(value)
    return str(value)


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
        described = None
        columns = None
        expected = case["messages"]
        try:
            run_case(cursor, case)
            while True:
                if cursor.description and columns is None:
                    columns = [column[0] for column in cursor.description]
                if cursor.description and value is None:
                    row = cursor.fetchone()
                    if row is not None:
                        value = value_text(cursor.description[0], row[0])
                    if described is None:
                        described = described_type(cursor.description[0], row[0] if row else None)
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
        if "type" in case and described != case["type"]:
            failures.append("{}\n  got type {!r}, expected {!r}".format(where, described, case["type"]))
        if "columns" in case and columns != case["columns"]:
            failures.append("{}\n  got columns {}, expected {}".format(where, columns, case["columns"]))
        for name, expected_output in case.get("outputs", []):
            got_output = outputs_of(cursor).get(name.lower())
            if str(got_output) != expected_output:
                failures.append("{}\n  got output {} = {!r}, expected {}".format(where, name, got_output, expected_output))
        if case["value"] is not None and value != case["value"]:
            failures.append("{}\n  got value {!r}, expected {!r}".format(where, value, case["value"]))
    if connection is not None:
        connection.close()
    return failures


def run_case(cursor, case):
    """The batch, with its parameters as pytds sends them: named, each with its declared type,
    output() for an output parameter; with a return status to check, through callproc."""
    params = case.get("params")
    if not params:
        cursor.execute(case["text"])
        return
    values = {name: (pytds.output(python_value(declaration, literal), declaration.replace(",", ", ")) if output
                     else typed(declaration, python_value(declaration, literal)))
              for name, declaration, literal, output in params}
    if "return" in case:
        declarations = ", ".join(name + " " + declaration + (" output" if output else "")
                                 for name, declaration, _, output in params)
        cursor.callproc("sp_executesql", [typed("nvarchar(max)", case["text"]),
                                          typed("nvarchar(max)", declarations)] + list(values.values()))
        return
    cursor.execute(case["text"].replace("%", "%%"), {name[1:]: value for name, value in values.items()})


def outputs_of(cursor):
    """The output parameters that came back, by name."""
    return {param.column_name.lower(): param.value for param in cursor._session.output_params.values()}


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


def spid_of(connection):
    cursor = connection.cursor()
    cursor.execute("SELECT @@SPID")
    return cursor.fetchone()[0]


def rows_by_spid(cursor, sql, spid_column):
    cursor.execute(sql)
    names = [column[0] for column in cursor.description]
    return {int(row[spid_column]): dict(zip(names, row)) for row in cursor.fetchall()}


def sessions_in_databases(server):
    """sp_who, sp_who2 and sysprocesses name the database each session stands in, and whose lock a
    waiting session waits for (see sp_who (Transact-SQL), sys.sysprocesses (Transact-SQL))."""
    server.create_database("Toval1404", PRODUCT_TABLES + "INSERT INTO SR(srdat) VALUES ('1404/02/02');")
    failures = []
    holder = pytds.connect(server="127.0.0.1", port=server.port, database="Toval1404", user=server.user,
                           password=server.password, autocommit=False, login_timeout=5)
    holder.cursor().execute("UPDATE SR SET srdat = '1405/01/01'")
    waiter = server.connect("Toval1404")
    asker = server.connect("master")
    holding, waiting = spid_of(holder), spid_of(waiter)
    reading = threading.Thread(target=lambda: waiter.cursor().execute("SELECT COUNT(*) FROM SR"))
    reading.start()
    cursor = asker.cursor()
    blocked = 0
    for _ in range(100):
        cursor.execute("SELECT blocked FROM master.dbo.sysprocesses WHERE spid = {}".format(waiting))
        blocked = cursor.fetchone()[0]
        if blocked:
            break
        time.sleep(0.05)
    if blocked != holding:
        failures.append("sysprocesses.blocked of the waiting session: {}, expected {}".format(blocked, holding))
    who2 = rows_by_spid(cursor, "EXEC sp_who2", 0)
    who = rows_by_spid(cursor, "EXEC sp_who", 0)
    for spid, blocker in ((holding, "."), (waiting, str(holding))):
        row = who2.get(spid)
        if row is None or row["DBName"] != "Toval1404" or row["BlkBy"].strip() != blocker:
            failures.append("sp_who2 row of session {}: {}".format(spid, row))
        row = who.get(spid)
        expected_blk = "0" if blocker == "." else blocker
        if row is None or row["dbname"].rstrip() != "Toval1404" or row["blk"].strip() != expected_blk:
            failures.append("sp_who row of session {}: {}".format(spid, row))
    if who2.get(spid_of(asker), {}).get("DBName") != "master":
        failures.append("sp_who2 does not show the asking session in master")
    holder.commit()
    reading.join(timeout=10)
    cursor.execute("SELECT blocked FROM master.dbo.sysprocesses WHERE spid = {}".format(waiting))
    if cursor.fetchone()[0] != 0:
        failures.append("the session still shows as blocked after the holder committed")
    for connection in (holder, waiter, asker):
        connection.close()
    if not failures:
        print("sessions in databases: sp_who2 showed the holder and the waiter in Toval1404, the waiter blocked by {}"
              .format(holding))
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
    for check in (rename_while_in_use, order_and_distinct, blocking_locks, sessions_in_databases):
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
