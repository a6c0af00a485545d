#!/usr/bin/python3
"""Prints what openpyxl sees in an xlsx workbook, as one JSON document.

Usage: dump_xlsx.py WORKBOOK.xlsx

Tests use it to check workbooks that the agent writes through a reader that
is not ours: sheet names and order, cell values with their cell types, frozen
panes, auto-filters, row heights, column widths and the styles of the header
row and of the other cells.
"""
import json
import sys

import openpyxl


def rgb_of(color):
    """An explicit colour as ARGB text; theme and indexed colours give None."""
    return color.rgb if color is not None and color.type == "rgb" else None


def style_of(cell):
    fill = cell.fill
    return {
        "fill_type": fill.fill_type,
        "fill": rgb_of(fill.fgColor) if fill.fill_type else None,
        "bold": bool(cell.font.b),
        "color": rgb_of(cell.font.color),
        "horizontal": cell.alignment.horizontal,
        "vertical": cell.alignment.vertical,
        "wrap": bool(cell.alignment.wrap_text),
    }


def dump_sheet(sheet):
    rows, types, body_styles = [], [], []
    for row in sheet.iter_rows():
        rows.append([cell.value for cell in row])
        types.append([cell.data_type for cell in row])
        if row[0].row > 1:
            body_styles.extend(style_of(cell) for cell in row)
    distinct_body = []
    for style in body_styles:
        if style not in distinct_body:
            distinct_body.append(style)
    return {
        "name": sheet.title,
        "freeze": sheet.freeze_panes,
        "filter": sheet.auto_filter.ref,
        "rows": rows,
        "types": types,
        "header_height": sheet.row_dimensions[1].height,
        "header_styles": [style_of(cell) for cell in sheet[1]],
        "body_styles": distinct_body,
        "widths": {key: dim.width for key, dim in sheet.column_dimensions.items() if dim.customWidth},
    }


def main():
    workbook = openpyxl.load_workbook(sys.argv[1])
    json.dump([dump_sheet(sheet) for sheet in workbook.worksheets], sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
