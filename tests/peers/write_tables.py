"""Writes sample tables with python3-dbf and prints what each field must show.

Usage: write_tables.py DIRECTORY
Each output line: table-file TAB record TAB field TAB flag TAB hex of the
expected display form (bytes in the table's code page).
"""
import datetime
import sys

import dbf

ROWS = [
    ("José Peña", 31, datetime.date(2023, 1, 15), True, False),
    ("Ana", 7, None, False, True),
    ("Ñoño Güell", -102, datetime.date(2000, 2, 29), None, False),
    ("ÁÉÍÓÚ áéíóú", 0, datetime.date(1999, 12, 31), True, True),
]


def shown_date(value):
    if value is None:
        return "  /  /    "
    return value.strftime("%d/%m/%Y")


def shown_logical(value):
    return {True: "T", False: "F", None: "?"}[value]


def main(directory):
    path = directory + "/peer850.dbf"
    table = dbf.Table(path, "nombre C(14); edad N(5,0); alta D; socio L",
                      codepage="cp850", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for row in ROWS:
        table.append(row[:4])
    for index, row in enumerate(ROWS):
        if row[4]:
            dbf.delete(table[index])
    table.close()
    for index, (name, age, date, logical, deleted) in enumerate(ROWS):
        shown = [name.ljust(14).encode("cp850"),
                 str(age).rjust(5).encode("ascii"),
                 shown_date(date).encode("ascii"),
                 shown_logical(logical).encode("ascii")]
        flag = "*" if deleted else " "
        for field, value in enumerate(shown):
            print("%s\t%d\t%d\t%s\t%s" % (path, index, field, flag, value.hex()))


if __name__ == "__main__":
    main(sys.argv[1])
