"""The stand-in's peak resident size for one large value, written and read back through pytds.

    large-value.py STANDIN MEGABYTES

Each way starts a stand-in of its own (VmHWM only grows) and prints its peak beside the value's
size: a value sent as an N'...' literal in a batch (twice its size in UTF-16 on the wire) and read
back, and one built on the server by REPLICATE of an nvarchar(max) and read back. Every value read
back is compared with the one meant; a wrong one ends the run with an error. The stand-in is started
as the table of answers' pytds runner starts it.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "standin"))
from answers_pytds import Server  # noqa: E402


def peak_megabytes(process):
    with open("/proc/{}/status".format(process.pid)) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM in /proc")


def as_literal(cursor, characters):
    value = "".join(chr(ord("a") + i % 26) for i in range(26)) * (characters // 26 + 1)
    value = value[:characters]
    cursor.execute("INSERT INTO t VALUES (N'" + value + "')")
    return value


def by_replicate(cursor, characters):
    cursor.execute("INSERT INTO t VALUES (REPLICATE(CAST(N'r' AS nvarchar(max)), {}))".format(characters))
    return "r" * characters


def measure(program, megabytes, label, write):
    characters = megabytes * 1000 * 1000
    server = Server(program)
    try:
        server.create_database("Big", "CREATE TABLE seed(a);")
        with server.connect("Big", login_timeout=10) as connection:
            cursor = connection.cursor()
            cursor.execute("CREATE TABLE t (v nvarchar(max))")
            idle = peak_megabytes(server.process)
            began = time.monotonic()
            expected = write(cursor, characters)
            cursor.execute("SELECT v FROM t")
            got = cursor.fetchone()[0]
            seconds = time.monotonic() - began
            if got != expected:
                raise RuntimeError("{}: the value read back differs from the one written".format(label))
            peak = peak_megabytes(server.process)
    finally:
        server.stop()
    print("stand-in peak memory, one {} MB value {}: {:.0f} MB ({:.1f} times the value; {:.0f} MB idle), {:.1f} s"
          .format(megabytes, label, peak, peak / megabytes, idle, seconds))


def main():
    program, megabytes = sys.argv[1], int(sys.argv[2])
    measure(program, megabytes, "sent as a literal and read back", as_literal)
    measure(program, megabytes, "built by REPLICATE and read back", by_replicate)


if __name__ == "__main__":
    main()
