"""Reads a table's field descriptors with python3-dbfread and prints, for
each field, its name, its next autonumber value and its step (Visual FoxPro
keeps them in descriptor bytes 19-22, little-endian, and 23).

Usage: read_counters.py FILE
Output: one line per field: name TAB next TAB step.
"""
import sys

import dbfread


def main(path):
    table = dbfread.DBF(path, raw=True, ignore_missing_memofile=True)
    for field in table.fields:
        # dbfread names bytes 18-19 reserved1, 20 workarea_id, 21 and 22
        # reserved2 and reserved3, 23 set_fields_flag.
        raw = (field.reserved1 >> 8 | field.workarea_id << 8 |
               field.reserved2 << 16 | field.reserved3 << 24)
        next_value = raw - (1 << 32) if raw >= 1 << 31 else raw
        print("%s\t%d\t%d" % (field.name, next_value, field.set_fields_flag))


if __name__ == "__main__":
    main(sys.argv[1])
