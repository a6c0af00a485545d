#!/usr/bin/python3
"""Peer of read_workbook_bench: openpyxl in read-only mode turning every
cell of the first sheet into text, as a Python reader of the same file
would. Prints the seconds spent and the number of cells seen."""
import sys
import time

import openpyxl


def text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "True" if value else "False"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def main():
    start = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
    ws = wb.worksheets[0]
    cells = 0
    grid = []
    for row in ws.iter_rows(values_only=True):
        grid.append([text(v) for v in row])
        cells += len(row)
    wb.close()
    print(f"{time.perf_counter() - start:.6f} {cells}")


if __name__ == "__main__":
    main()
