"""Reads a table with python3-dbfread and prints its records.

Usage: read_table.py FILE
Output: a line "count N" with the header's record count, then one line per
record in file order: "live" or "deleted", TAB, the raw field values as hex
separated by TABs.
"""
import sys

import dbfread


def main(path):
    table = dbfread.DBF(path, raw=True, encoding="cp850",
                        ignore_missing_memofile=True)
    print("count %d" % table.header.numrecords)
    # dbfread yields live and deleted records apart; read both in one pass.
    for record in table._iter_records(b" "):
        print("live\t" + "\t".join(v.hex() for v in record.values()))
    for record in table._iter_records(b"*"):
        print("deleted\t" + "\t".join(v.hex() for v in record.values()))


if __name__ == "__main__":
    main(sys.argv[1])
