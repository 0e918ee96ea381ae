"""Changes one value of one record in place, as a program that takes no lock.

Usage: change_record.py TABLE RECORD FIELD VALUE
"""
import sys

import dbf


def main(path, record, field, value):
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    dbf.write(table[int(record)], **{field: value})
    table.close()


if __name__ == "__main__":
    main(*sys.argv[1:5])
