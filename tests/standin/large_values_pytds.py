"""Large values through pytds: a (MAX) column of each kind written and read back whole, a column
declared (MAX) sent as a (MAX) type even for a short value, and a request beyond the server's bound
refused with 701 while the session goes on.

    large_values_pytds.py STANDIN
"""
import os
import sys

import pytds
from pytds import tds_base

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answers_pytds import Server, report  # noqa: E402

MEGABYTES = 10 * 1000 * 1000


def check(failures, what, got, expected):
    if got != expected:
        shown = got if not isinstance(got, (str, bytes)) or len(got) < 100 else "{} of length {}".format(
            type(got).__name__, len(got))
        failures.append("{}: got {}".format(what, shown))


def cases(server):
    failures = []
    server.create_database("Big", "CREATE TABLE seed(a);")
    with server.connect("Big", login_timeout=10) as connection:
        cursor = connection.cursor()
        cursor.execute("CREATE TABLE t (id int, v nvarchar(max), c varchar(max), b varbinary(max))")

        value = "".join("é" if i % 7 == 0 else "\U0001D11E" if i % 11 == 0 else chr(ord("a") + i % 26) * (1 + i % 5)
                        for i in range(MEGABYTES // 3))
        cursor.execute("INSERT INTO t (id, v) VALUES (1, N'" + value + "')")
        cursor.execute("SELECT v FROM t WHERE id = 1")
        check(failures, "an nvarchar(max) literal read back", cursor.fetchone()[0], value)

        cursor.execute("INSERT INTO t (id, c, b) VALUES (2, REPLICATE(CAST('q' AS varchar(max)), {0}),"
                       " CAST(REPLICATE(CAST('ab' AS varchar(max)), {1}) AS varbinary(max)))".format(MEGABYTES,
                                                                                                    MEGABYTES // 2))
        cursor.execute("SELECT LEN(c), c, b FROM t WHERE id = 2")
        length, text, data = cursor.fetchone()
        check(failures, "LEN of a varchar(max) built by REPLICATE", length, MEGABYTES)
        check(failures, "a varchar(max) built by REPLICATE", text, "q" * MEGABYTES)
        check(failures, "a varbinary(max) built on the server", data, b"ab" * (MEGABYTES // 2))

        cursor.execute("INSERT INTO t (id, v) VALUES (3, N'short')")
        cursor.execute("SELECT v FROM t WHERE id = 3")
        check(failures, "a short value of an nvarchar(max) column", cursor.fetchone()[0], "short")
        check(failures, "the type of an nvarchar(max) column (pytds's type code of a (MAX) text)",
              cursor.description[0][1], tds_base.SYBNTEXT)

        # A conversion to a (MAX) type and REPLICATE of one are of that type too, as SQL Server sends them.
        cursor.execute("SELECT CAST(N'a' AS nvarchar(max)), REPLICATE(CONVERT(varchar(max), 'b'), 2),"
                       " CAST(N'c' AS nvarchar(10)), REPLICATE('d', 2)")
        check(failures, "the values of short conversions", list(cursor.fetchone()), ["a", "bb", "c", "dd"])
        check(failures, "the types of conversions to (MAX) types and not", [column[1] for column in cursor.description],
              [tds_base.SYBNTEXT, tds_base.SYBNTEXT, tds_base.XSYBNVARCHAR, tds_base.XSYBNVARCHAR])

        # A long literal in what a table stores, as in any other statement.
        cursor.execute("CREATE TABLE d (id int, v nvarchar(max) DEFAULT N'" + "d" * 70000 + "')")
        cursor.execute("INSERT INTO d (id) VALUES (1)")
        cursor.execute("SELECT LEN(v) FROM d")
        check(failures, "a long default", cursor.fetchone()[0], 70000)

        # A long literal over two lines: a message after it names its statement's line all the same.
        try:
            cursor.execute("INSERT INTO t (id, v) VALUES (4, N'" + "a" * 70000 + "\n" + "b" * 10 + "')\nSELECT 1/0")
            while cursor.nextset():
                pass
            failures.append("a division by zero after a long literal went unanswered")
        except pytds.OperationalError as error:
            check(failures, "the error after a long literal", (error.number, error.line), (8134, 3))
        cursor.execute("SELECT LEN(v) FROM t WHERE id = 4")
        check(failures, "a long literal over two lines", cursor.fetchone()[0], 70011)

        # 106 million characters are a request of 212 million bytes, beyond the bound.
        try:
            cursor.execute("SELECT '" + "x" * (106 << 20) + "'")
            failures.append("a request beyond the bound was run")
        except pytds.OperationalError as refusal:
            check(failures, "the refusal of a request beyond the bound", (refusal.number, refusal.text),
                  (701, "There is insufficient system memory in resource pool 'default' to run this query."))
        cursor.execute("SELECT COUNT(*) FROM t")
        check(failures, "the session after the refusal", cursor.fetchone()[0], 4)
    return failures


def main():
    server = Server(sys.argv[1])
    try:
        failures = cases(server)
    finally:
        server.stop()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
