"""Writes one small memo table of each layout python3-dbf writes.

Usage: write_memo_tables.py DIRECTORY
Writes db3.dbf (dBase III, .dbt), fp.dbf (FoxPro 2, .fpt) and vfp.dbf
(Visual FoxPro, .fpt), each with the records ("ana", "nota vieja") and
("luis", no memo), in code page 850.
"""
import os
import sys

import dbf


def main(directory):
    for variant in ("db3", "fp", "vfp"):
        path = os.path.join(directory, variant + ".dbf")
        table = dbf.Table(path, "nombre C(8); nota M", dbf_type=variant,
                          codepage="cp850")
        table.open(dbf.READ_WRITE)
        table.append(("ana", "nota vieja"))
        table.append(("luis", ""))
        table.close()


if __name__ == "__main__":
    main(sys.argv[1])
