"""Reads the memo fields of a table with python3-dbfread and python3-dbf.

Usage: read_memos.py FILE ENCODING
Output: one line per memo value: the peer ("dbfread" or "dbf"), TAB, the
record number from 0, TAB, the field name, TAB, the text as hex of its
UTF-8 bytes (nothing for an empty memo). python3-dbf cannot read dBase IV
memo files (it calls them non-functional), so it reads the others only.
"""
import sys

import dbf
import dbfread


def hexed(text):
    return (text or "").encode("utf-8").hex()


def main(path, encoding):
    table = dbfread.DBF(path, encoding=encoding, char_decode_errors="strict")
    memos = [f.name for f in table.fields if f.type == "M"]
    for number, record in enumerate(table):
        for name in memos:
            print("dbfread\t%d\t%s\t%s" % (number, name, hexed(record[name])))
    with open(path, "rb") as f:
        version = f.read(1)[0]
    if version == 0x8B:
        return
    other = dbf.Table(path, codepage=encoding)
    other.open(dbf.READ_ONLY)
    for number, record in enumerate(other):
        for name in memos:
            print("dbf\t%d\t%s\t%s" % (number, name, hexed(record[name.lower()])))
    other.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
