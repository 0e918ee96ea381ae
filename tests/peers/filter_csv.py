"""Checks a filtered CSV export against dbfread filtered here.

Usage: filter_csv.py TABLE ENCODING CSV CONDITION...
  CONDITION is "FIELD|OP|VALUE" (FIELD a field's name or Todos; OP one of
  contiene, igual, empieza, mayor, menor, vacio, novacio). Reads TABLE's
  live records with dbfread, keeps those that meet every condition (text
  without case or accents, numbers by value, dates as dates) and checks that
  the CSV's rows are those records' first values, in file order. Prints the
  differences and exits 1 on any.
"""
import csv
import datetime
import sys
import unicodedata

import dbfread


def folded(text):
    text = unicodedata.normalize("NFD", text.casefold())
    return "".join(c for c in text if not unicodedata.combining(c))


def meets(value, op, typed):
    empty = value is None or (isinstance(value, str) and value.strip() == "")
    if op == "vacio":
        return empty
    if op == "novacio":
        return not empty
    if empty:
        return False
    if isinstance(value, datetime.date) and op in ("igual", "mayor", "menor"):
        day, month, year = (int(p) for p in typed.split("/"))
        wanted = datetime.date(year, month, day)
    elif isinstance(value, (int, float)) and not isinstance(value, bool) \
            and op in ("igual", "mayor", "menor"):
        wanted = float(typed.replace(",", "."))
        value = float(value)
    else:
        if isinstance(value, datetime.date):
            value = value.strftime("%d/%m/%Y")
        value, wanted = folded(str(value).strip()), folded(typed.strip())
        if op == "contiene":
            return wanted in value
        if op == "empieza":
            return value.startswith(wanted)
    return {"igual": value == wanted, "mayor": value > wanted,
            "menor": value < wanted}.get(op, False)


def main(path, encoding, csv_path, conditions):
    table = dbfread.DBF(path, encoding=encoding, ignore_missing_memofile=True)
    names = table.field_names
    expected = []
    for record in table:
        kept = True
        for condition in conditions:
            field, op, typed = condition.split("|")
            values = list(record.values()) if field == "Todos" \
                else [record[field]]
            if not any(meets(v, op, typed) for v in values):
                kept = False
        if kept:
            first = record[names[0]]
            expected.append("" if first is None else str(first).strip())
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    got = [row[0].strip() for row in rows[1:]]
    if rows[0] != names or got != expected:
        print("header", rows[0], "expected", names)
        print("rows", got, "expected", expected)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
