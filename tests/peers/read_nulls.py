"""Reads a Visual FoxPro table with python3-dbf, which honours _NullFlags,
and prints every value of every record.

Usage: read_nulls.py FILE
Output: one line per record: its values TAB-separated, each "Null" for a
null value (its bit set in _NullFlags), "None" for an empty one that is not
null, and otherwise its text (str) without trailing blanks.
"""
import sys

import dbf


def shown(value):
    if value is dbf.Null:
        return "Null"
    if value is None:
        return "None"
    return str(value).rstrip(" ")


def main(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        for record in table:
            print("\t".join(shown(v) for v in record))
    finally:
        table.close()


if __name__ == "__main__":
    main(sys.argv[1])
