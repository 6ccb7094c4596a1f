"""Logs in to the stand-in with pytds and prints the first value of a query's first row, or
"error: ..." when that fails.

    pytds-client.py PORT USER PASSWORD none|login|full CERTIFICATE QUERY

"none" offers no encryption, "login" asks for the login alone to be encrypted, "full" for the
whole session; pytds checks the server's certificate against CERTIFICATE when it encrypts.
"""
import sys

import pytds


def main():
    port, user, password, kind, certificate, query = sys.argv[1:7]
    options = {}
    if kind != "none":
        options = {"cafile": certificate, "validate_host": False, "enc_login_only": kind == "login"}
    try:
        with pytds.connect(server="127.0.0.1", port=int(port), user=user, password=password,
                           database="master", login_timeout=10, **options) as connection:
            cursor = connection.cursor()
            cursor.execute(query)
            print(cursor.fetchone()[0])
    except Exception as failure:  # every failure is an outcome the test compares
        print("error:", type(failure).__name__, failure)


main()
