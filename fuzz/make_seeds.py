#!/usr/bin/env python3
"""Seed corpora of the fuzz targets, made from the committed fixtures.

    fuzz/make_seeds.py OUT_DIR

writes OUT_DIR/<target>/<seed> for every target in fuzz/. The committed
regression inputs in fuzz/regressions/<target>/ join their target's seeds.
Uses only the standard library (and the committed workbooks)."""
import io
import json
import os
import shutil
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "spreadsheets")
SAMPLE = os.path.join(ROOT, "examples", "sample_school")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def workbooks(ext):
    found = []
    for folder in (FIXTURES, SAMPLE):
        for name in sorted(os.listdir(folder)):
            if name.endswith(ext):
                found.append(os.path.join(folder, name))
    return found


def as_parts(xlsx_bytes):
    """An xlsx as the parts form of xlsx_reader_fuzz: '@@ name' lines."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(xlsx_bytes)) as z:
        for info in z.infolist():
            out.write(b"@@ " + info.filename.encode() + b"\n")
            out.write(z.read(info))
            out.write(b"\n")
    return out.getvalue()


def shared_strings(z):
    try:
        text = z.read("xl/sharedStrings.xml").decode("utf-8")
    except KeyError:
        return []
    import xml.etree.ElementTree as ET
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    return ["".join(t.text or "" for t in si.iter(ns + "t")) for si in ET.fromstring(text).iter(ns + "si")]


def first_sheet_as_tsv(xlsx_bytes):
    """The first sheet's cells as tab-separated lines (a roster_layout_fuzz grid)."""
    import re
    import xml.etree.ElementTree as ET
    ns = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(io.BytesIO(xlsx_bytes)) as z:
        strings = shared_strings(z)
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    grid = {}
    for c in sheet.iter(ns + "c"):
        m = re.match(r"([A-Z]+)(\d+)", c.get("r", ""))
        if not m:
            continue
        col = 0
        for ch in m.group(1):
            col = col * 26 + ord(ch) - 64
        row = int(m.group(2)) - 1
        v = c.find(ns + "v")
        t = c.find(ns + "is")
        if c.get("t") == "s" and v is not None:
            text = strings[int(v.text)]
        elif t is not None:
            text = "".join(x.text or "" for x in t.iter(ns + "t"))
        else:
            text = v.text if v is not None else ""
        grid[(row, col - 1)] = (text or "").replace("\t", " ").replace("\n", " ")
    if not grid:
        return b""
    rows = max(r for r, _ in grid) + 1
    cols = max(c for _, c in grid) + 1
    lines = ["\t".join(grid.get((r, c), "") for c in range(min(cols, 20))) for r in range(min(rows, 36))]
    return "\n".join(lines).encode("utf-8")


def archive_zip(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


def multipart(fields, boundary="fuzzboundary"):
    out = io.BytesIO()
    for name, filename, data in fields:
        out.write(b"--" + boundary.encode() + b"\r\n")
        disposition = 'form-data; name="%s"' % name
        if filename is not None:
            disposition += '; filename="%s"' % filename
        out.write(("Content-Disposition: " + disposition + "\r\n").encode("utf-8"))
        if filename is not None:
            out.write(b"Content-Type: application/octet-stream\r\n")
        out.write(b"\r\n" + data + b"\r\n")
    out.write(b"--" + boundary.encode() + b"--\r\n")
    return out.getvalue()


def main():
    out = sys.argv[1]
    seeds = {}

    def add(target, name, data):
        seeds.setdefault(target, []).append((name, data))

    # Small seeds fuzz fast: the larger sample workbooks give their rows to the
    # grid seeds only.
    for path in workbooks(".xlsx"):
        data = read(path)
        name = os.path.basename(path)
        if data.startswith(b"PK"):
            if len(data) <= 40000:
                add("xlsx_reader_fuzz", name, data)
                parts = as_parts(data)
                if len(parts) <= 200000:
                    add("xlsx_reader_fuzz", name + ".parts", parts)
            tsv = first_sheet_as_tsv(data)
            if tsv:
                add("roster_layout_fuzz", name + ".tsv", tsv)
        else:
            add("xls_reader_fuzz", name, data)  # an encrypted workbook is a compound file
    for path in workbooks(".xls"):
        add("xls_reader_fuzz", os.path.basename(path), read(path))

    roster = read(os.path.join(SAMPLE, "roster.xlsx"))
    state = {"schema_version": "1.0", "project": {"id": "p1", "name": "보관 작업"},
             "files": {"career": {"name": "명단.xlsx", "path": "uploads/career_명단.xlsx"}},
             "editable_data": {"students": [{"student_id": "20101", "name": "김하나"}]}}
    manifest = {"format": "Merrowick Project", "schema_version": "1.0", "project_id": "p1",
                "project_name": "보관 작업", "exported_at": "2026-01-01T00:00:00+00:00", "encrypted": False}
    dumps = lambda v: json.dumps(v, ensure_ascii=False, indent=2).encode("utf-8")
    whole = archive_zip([("manifest.json", dumps(manifest)), ("state.json", dumps(state)),
                         ("uploads/career_명단.xlsx", roster), ("normalized/student_information.xlsx", roster)])
    add("archive_import_fuzz", "whole.zip", whole)
    add("archive_import_fuzz", "minimal.zip", archive_zip([("manifest.json", b"{}"), ("state.json", b"{\"project\": {}}")]))
    add("archive_import_fuzz", "no_project.zip", archive_zip([("manifest.json", b"{}"), ("state.json", b"[]")]))
    add("archive_import_fuzz", "archive.zrkproj", b"ZRKPROJ3\x00" + whole)
    add("archive_import_fuzz", "encrypted.zrkproj", b"ZRKPROJ3\x01" + bytes(28) + b"sealed")

    bodies = [
        (0, {"name": "새 작업", "school_id": "S1", "school_name": "솔마루고", "admission_year": 2025}),
        (1, {"name": "바뀐 이름", "target_grade": 3, "admission_year": "2025"}),
        (2, {"analysis_mode": "mini", "ai_recommendation_matching": True}),
        (4, json.loads(read(os.path.join(SAMPLE, "bundle.json")))),
        (5, {"graduation_credits": {"국어": 8}, "hierarchy": {"대수": ["공통수학1"]}}),
        (6, {"sheet_name": "Sheet1", "header_row": 1,
             "column_mapping": {"id_mode": "components", "grade": 3, "class": 0, "number": 1, "name": 1}}),
        (7, {"action": "student_add", "data": {"student_id": "20104", "name": "최사아", "admission_year": 2025}}),
        (7, {"action": "student_update", "student_id": "20101", "data": {"name": "김가나", "major": "경제학과"}}),
        (7, {"action": "course_update", "field": "applied", "student_id": "20101", "courses": ["화학", "문학"]}),
        (7, {"action": "student_delete", "student_id": 20102}),
        (7, {"action": "ignore_students", "student_ids": ["20103"], "ignored": True}),
        (8, {"student_ids": ["20101", "20102"]}),
        (8, {}),
        (9, {}),
        (14, {"school_id": "S1", "student_id": "20101", "name": "김하나", "course_name": "천문학", "period": "2026-1"}),
    ]
    for i, (route, body) in enumerate(bodies):
        add("request_json_fuzz", "body%02d" % i, bytes([route]) + dumps(body))

    small = read(os.path.join(FIXTURES, "openpyxl.xlsx"))
    small_archive = archive_zip([("manifest.json", dumps(manifest)), ("state.json", dumps(state)),
                                 ("uploads/career_명단.xlsx", small)])
    add("multipart_fuzz", "roster", bytes([0]) + multipart([("file", "진로희망 명단.xlsx", small)]))
    add("multipart_fuzz", "applied", bytes([3]) + multipart([("file", "신청.xlsx", read(os.path.join(FIXTURES, "libreoffice.xlsx")))]))
    add("multipart_fuzz", "recommendation", bytes([5]) + multipart(
        [("file", "db.xlsx", small), ("source", None, b"local"), ("version", None, "2026".encode())]))
    add("multipart_fuzz", "import", bytes([6]) + multipart([("file", "작업.zrkproj", b"ZRKPROJ3\x00" + small_archive),
                                                            ("password", None, b"")]))
    add("multipart_fuzz", "xls", bytes([1]) + multipart([("file", "1학년.xls", read(os.path.join(FIXTURES, "xlwt.xls")))]))

    regressions = os.path.join(ROOT, "fuzz", "regressions")
    for target in sorted(os.listdir(regressions)) if os.path.isdir(regressions) else []:
        for name in sorted(os.listdir(os.path.join(regressions, target))):
            add(target, "regression-" + name, read(os.path.join(regressions, target, name)))

    for target, items in seeds.items():
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in items:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    print("seeds: " + ", ".join("%s %d" % (t, len(i)) for t, i in sorted(seeds.items())))


if __name__ == "__main__":
    main()
