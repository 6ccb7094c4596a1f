"""The cases of answers.txt through pytds, a client written apart from FreeTDS: every message with
its number, level, state and text, and the first value of each result; then a rename while another
connection uses the database.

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


def messages_of(session_messages):
    return [(m["msgno"], m["severity"], m["state"], m["message"]) for m in session_messages]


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
        try:
            cursor.execute(case["text"])
            while True:
                if cursor.description and value is None:
                    row = cursor.fetchone()
                    if row is not None:
                        value = "NULL" if row[0] is None else str(row[0])
                if not cursor.nextset():
                    break
            got = messages_of(cursor._session.messages)
        except pytds.Error:
            # As the ODBC driver, what the client reports ends at the first error; the rest of
            # the reply is read and left aside, so that it is not taken for the next one's.
            got = messages_of(cursor._session.messages)
            for _ in range(100):
                try:
                    if not cursor.nextset():
                        break
                except pytds.Error:
                    continue
        if got != case["messages"]:
            failures.append("{}\n  got      {}\n  expected {}".format(where, got, case["messages"]))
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


def main():
    program, answers = sys.argv[1], sys.argv[2]
    failures = []
    server = Server(program)
    try:
        script, databases, cases = read_table(answers, server.user, server.outside)
        for name in databases:
            server.create_database(name, script)
        failures += run_cases(server, cases)
        if os.listdir(server.outside):
            failures.append("files were made outside the data folder: {}".format(os.listdir(server.outside)))
    finally:
        server.stop()
    server = Server(program)
    try:
        failures += rename_while_in_use(server)
    finally:
        server.stop()
    for failure in failures:
        print(failure)
    print("{} failure(s)".format(len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
