#!/usr/bin/python3
"""ReportLab peer of bench/pdf_report_bench.cpp.

Reads the blocks of the agent's PDF report as a JSON document (paragraph
styles, paragraphs in pango markup, tables with widths, commands and repeated
header rows, spacers, page breaks and credit bars), lays them out with
ReportLab on the same A4 landscape page, in the same fonts, with the same
footer, and prints one JSON line: seconds (best run), pages, bytes, runs and
ReportLab's version.

Usage: /usr/bin/python3 pdf_report_bench.py <document.json>
"""
import io
import json
import re
import sys
import time

import reportlab
from reportlab.lib import colors
from reportlab.lib.enums import TA_CENTER, TA_LEFT
from reportlab.lib.pagesizes import A4, landscape
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import (BaseDocTemplate, Flowable, Frame, PageBreak, PageTemplate, Paragraph, Spacer, Table,
                                TableStyle)

TRACK = colors.HexColor("#DFE5EC")
GREEN = colors.HexColor("#19A463")
YELLOW = colors.HexColor("#F5C451")
MUTED = colors.HexColor("#6F7B91")


class StackedProgressBar(Flowable):
    def __init__(self, current, planned, required, width, height):
        super().__init__()
        self.current, self.planned, self.required = current, planned, required
        self.bar_width, self.bar_height = width, height

    def wrap(self, available_width, available_height):
        return self.bar_width, self.bar_height

    def draw(self):
        canvas = self.canv
        scale = max(self.current + self.planned, self.required, 1)
        current_width = self.bar_width * self.current / scale
        planned_width = self.bar_width * self.planned / scale
        radius = self.bar_height / 2
        canvas.setFillColor(TRACK)
        canvas.roundRect(0, 0, self.bar_width, self.bar_height, radius, stroke=0, fill=1)
        if current_width > 0:
            canvas.setFillColor(GREEN)
            canvas.roundRect(0, 0, current_width, self.bar_height, min(radius, current_width / 2), stroke=0, fill=1)
        if planned_width > 0:
            canvas.setFillColor(YELLOW)
            canvas.rect(current_width, 0, planned_width, self.bar_height, stroke=0, fill=1)


SPAN_COLOUR = re.compile(r'<span foreground="(#[0-9A-Fa-f]{6})">')
SPAN_SIZE = re.compile(r'<span size="(\d+)">')


def reportlab_markup(markup):
    markup = SPAN_COLOUR.sub(r'<font color="\1">', markup)
    markup = SPAN_SIZE.sub(lambda m: '<font size="%g">' % (int(m.group(1)) / 1024), markup)
    return markup.replace("</span>", "</font>").replace("\n", "<br/>")


def make_styles(described):
    styles = {}
    for name, s in described.items():
        extra = {}
        if "background" in s:
            extra = {"backColor": colors.HexColor(s["background"]), "borderPadding": s["border_padding"]}
        styles[name] = ParagraphStyle(
            name, fontName="TolvaneBold" if s["bold"] else "TolvaneRegular", fontSize=s["size"],
            leading=s["leading"], textColor=colors.HexColor(s["colour"]),
            alignment=TA_CENTER if s["align"] == "centre" else TA_LEFT, spaceBefore=s["space_before"],
            spaceAfter=s["space_after"], wordWrap="CJK", **extra)
    return styles


def table_commands(commands):
    out = []
    for c in commands:
        kind, r = c[0], c[1]
        start, stop = (r[0], r[1]), (r[2], r[3])
        if kind == "BACKGROUND":
            out.append(("BACKGROUND", start, stop, colors.HexColor(c[2])))
        elif kind in ("BOX", "INNERGRID", "GRID", "LINEBELOW"):
            out.append((kind, start, stop, c[2], colors.HexColor(c[3])))
        elif kind == "PADDING":
            for name, value in zip(("LEFTPADDING", "RIGHTPADDING", "TOPPADDING", "BOTTOMPADDING"), c[2:6]):
                out.append((name, start, stop, value))
        elif kind == "VALIGN":
            out.append(("VALIGN", start, stop, c[2]))
        elif kind == "SPAN":
            out.append(("SPAN", start, stop))
    return out


def flowable(block, styles):
    kind = block["kind"]
    if kind == "paragraph":
        return Paragraph(reportlab_markup(block["markup"]), styles[block["style"]])
    if kind == "spacer":
        return Spacer(1, block["height"])
    if kind == "pagebreak":
        return PageBreak()
    if kind == "bar":
        return StackedProgressBar(block["current"], block["planned"], block["required"], block["width"],
                                  block["height"])
    rows = [[[flowable(item, styles) for item in cell] for cell in row] for row in block["rows"]]
    table = Table(rows, colWidths=block["widths"], repeatRows=block["repeat"], hAlign="CENTER")
    table.setStyle(TableStyle(table_commands(block["commands"])))
    return table


def build(document, styles):
    output = io.BytesIO()
    page_width, page_height = landscape(A4)
    footer = document["footer"][:180]

    def draw_footer(canvas, doc):
        canvas.saveState()
        canvas.setFont("TolvaneRegular", 6.5)
        canvas.setFillColor(MUTED)
        canvas.drawString(12 * mm, 8 * mm, footer)
        canvas.drawRightString(page_width - 12 * mm, 8 * mm, "%d쪽" % doc.page)
        canvas.restoreState()

    doc = BaseDocTemplate(output, pagesize=(page_width, page_height), leftMargin=10 * mm, rightMargin=10 * mm,
                          topMargin=10 * mm, bottomMargin=14 * mm, title=document["title"],
                          author=document["author"])
    frame = Frame(doc.leftMargin, doc.bottomMargin, doc.width, doc.height, leftPadding=0, rightPadding=0,
                  topPadding=0, bottomPadding=0)
    doc.addPageTemplates([PageTemplate(id="report", frames=[frame], onPage=draw_footer)])
    story = [flowable(block, styles) for block in document["blocks"]]
    doc.build(story)
    return output.getvalue(), doc.page


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        document = json.load(handle)
    pdfmetrics.registerFont(TTFont("TolvaneRegular", document["regular_font"]))
    pdfmetrics.registerFont(TTFont("TolvaneBold", document["bold_font"]))
    styles = make_styles(document["styles"])
    best, pages, size = None, 0, 0
    for _ in range(max(1, document.get("runs", 1))):
        start = time.perf_counter()
        data, pages = build(document, styles)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
        size = len(data)
    print(json.dumps({"seconds": best, "pages": pages, "bytes": size, "runs": max(1, document.get("runs", 1)),
                      "version": reportlab.Version}))


if __name__ == "__main__":
    main()
