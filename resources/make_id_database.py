#!/usr/bin/env python3
"""Makes the empty ID database workbook that Kelvane appends programmed device IDs to.

Usage: make_id_database.py [output.xlsx]   (default: IDDatabase.xlsx beside this script)

Layout the program relies on:
  Globals!B1  number of IDs recorded so far (starts at 0)
  Globals!B2  row of record 0 on IDcodes (2: the row below the header)
  Globals!B3  column of a record's first field on IDcodes (1: column A)
  IDcodes     one row per ID at row B2 + B1, four cells from column B3:
              creation date/time, unique ID, customer, remarks
Needs python3-openpyxl.
"""
import os
import sys

import openpyxl
from openpyxl.styles import Alignment, Font

DATE_FORMAT = "yyyy-mm-dd hh:mm:ss"


def make(path):
    wb = openpyxl.Workbook()

    globals_sheet = wb.active
    globals_sheet.title = "Globals"
    for row, (label, value) in enumerate(
        [
            ("Number of IDs recorded", 0),
            ("Row of record 0 on IDcodes", 2),
            ("Column of the first field on IDcodes", 1),
        ],
        start=1,
    ):
        globals_sheet.cell(row=row, column=1, value=label)
        globals_sheet.cell(row=row, column=2, value=value)
    globals_sheet.column_dimensions["A"].width = 38
    globals_sheet.column_dimensions["B"].width = 10

    ids = wb.create_sheet("IDcodes")
    for column, (title, width) in enumerate(
        [("ID date/time", 21), ("Unique ID", 12), ("Customer", 30), ("Remarks", 50)], start=1
    ):
        cell = ids.cell(row=1, column=column, value=title)
        cell.font = Font(bold=True)
        cell.alignment = Alignment(horizontal="left")
        ids.column_dimensions[cell.column_letter].width = width
    # New records in column A take the column's date format.
    ids.column_dimensions["A"].number_format = DATE_FORMAT
    ids.freeze_panes = "A2"

    wb.save(path)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    make(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "IDDatabase.xlsx"))
