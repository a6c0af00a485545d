#!/usr/bin/python3
"""Peer of results_workbook_bench: the same sheets written by openpyxl.

Usage: results_workbook_bench.py SHEETS.json RUNS

SHEETS.json is a list of {name, rows (header row first), widths}. Every
sheet gets what the agent's results workbook has: the header row filled
315EFB with white bold centred text and 24 points high, the other cells
top-aligned and wrapped, panes frozen at A2, an auto-filter over the used
range and the given column widths. The workbook is saved into memory.
Prints the best seconds of RUNS and the workbook's size in bytes.
"""
import io
import json
import sys
import time

from openpyxl import Workbook
from openpyxl.styles import Alignment, Font, PatternFill
from openpyxl.utils import get_column_letter


def write(sheets):
    workbook = Workbook()
    workbook.remove(workbook.active)
    header_fill = PatternFill(fill_type="solid", fgColor="315EFB")
    header_font = Font(color="FFFFFF", bold=True)
    header_alignment = Alignment(horizontal="center", vertical="center")
    body_alignment = Alignment(vertical="top", wrap_text=True)
    for sheet in sheets:
        ws = workbook.create_sheet(sheet["name"])
        for row in sheet["rows"]:
            ws.append(row)
        ws.freeze_panes = "A2"
        ws.auto_filter.ref = ws.dimensions
        for cell in ws[1]:
            cell.fill = header_fill
            cell.font = header_font
            cell.alignment = header_alignment
        ws.row_dimensions[1].height = 24
        for row in ws.iter_rows(min_row=2):
            for cell in row:
                cell.alignment = body_alignment
        for index, width in enumerate(sheet["widths"], start=1):
            ws.column_dimensions[get_column_letter(index)].width = width
    out = io.BytesIO()
    workbook.save(out)
    return len(out.getvalue())


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        sheets = json.load(source)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best, size = None, 0
    for _ in range(runs):
        start = time.perf_counter()
        size = write(sheets)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    print(f"{best:.6f} {size}")


if __name__ == "__main__":
    main()
