#!/usr/bin/python3
"""Writes the sample school: a synthetic but realistic set of inputs for one grade.

솔마루고등학교 (a school that does not exist) admitted 300 students in 2025 under the 2022 revised
curriculum. They are now in grade 2 and apply for their grade-3 electives. This script writes,
into examples/sample_school/:

  bundle.json             the curriculum bundle as the central web service hands it to the agent:
                          69 courses over three grades, selection groups, prerequisites and the
                          graduation credits
  roster.xlsx             the roster with career wishes (a title and a note above the header)
  completed_1.xlsx        grade-1 courses as a vertical list (one row per student and course),
                          as the school information system exports it
  completed_2.xlsx        grade-2 courses as a check table ("O" marks, a count column)
  applied.xlsx            the grade-3 applications as a check table with group labels above the
                          course names and "1" marks
  recommendation_db.xlsx  university and department course recommendations, sheet "추천과목DB"

Everything is drawn from one fixed seed, and the workbooks carry fixed time stamps, so running the
script again rewrites the same bytes. Universities are invented as well: the recommendations are
made up for the example and say nothing about any real university.

Run it with the system Python, which has openpyxl (scripts/install-deps installs python3-openpyxl):

    /usr/bin/python3 examples/make_sample_school.py

A larger school for benchmarks goes elsewhere (--students N makes up to 99 classes of equal size;
the committed sample is the default of 300 students):

    /usr/bin/python3 examples/make_sample_school.py --students 5000 --out /tmp/school-5000
"""

import argparse
import datetime
import io
import json
import os
import random
import sys
import zipfile

import openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.utils import get_column_letter

SEED = 20250302
SCHOOL_ID = "SAMPLE-SOLMARU-HS"
SCHOOL_NAME = "솔마루고등학교"
ADMISSION_YEAR = 2025
CURRENT_GRADE = 2
TARGET_GRADE = 3
CLASSES = 10
STUDENTS_PER_CLASS = 30
STUDENT_LIMIT = [CLASSES * STUDENTS_PER_CLASS]  # set in main from --classes or --students
FIXED_TIME = datetime.datetime(2026, 11, 2, 9, 0, 0)

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_school")

# ---------------------------------------------------------------------------------------------
# The curriculum. Every grade adds up to 58 credits whatever a student picks, so a plan that
# meets every selection group reaches exactly 174 credits and every graduation minimum.

DESIGNATED = "학교지정"
CHOICE = "학생선택"

# (course, subject group, credits, course type, grade)
COURSES = []


def course(name, group, credits, kind, grade):
    COURSES.append({"과목": name, "교과군": group, "학점": credits, "이수구분": kind, "개설학년": [grade]})


for name, group, credits in [
    ("공통국어1", "국어", 4), ("공통국어2", "국어", 4),
    ("공통수학1", "수학", 4), ("공통수학2", "수학", 4),
    ("공통영어1", "영어", 4), ("공통영어2", "영어", 4),
    ("한국사1", "한국사", 3), ("한국사2", "한국사", 3),
    ("통합사회1", "사회", 4), ("통합사회2", "사회", 4),
    ("통합과학1", "과학", 4), ("통합과학2", "과학", 4),
    ("과학탐구실험1", "과학", 1), ("과학탐구실험2", "과학", 1),
    ("체육1", "체육", 3), ("정보", "기술·가정/정보", 4),
]:
    course(name, group, credits, DESIGNATED, 1)
for name in ["음악", "미술"]:
    course(name, "예술", 3, CHOICE, 1)

for name, group, credits in [
    ("문학", "국어", 4), ("대수", "수학", 4), ("미적분Ⅰ", "수학", 4),
    ("영어Ⅰ", "영어", 4), ("영어Ⅱ", "영어", 4), ("체육2", "체육", 3),
    ("기술·가정", "기술·가정/정보", 4), ("진로와 직업", "교양", 3),
]:
    course(name, group, credits, DESIGNATED, 2)
G2_INQUIRY = [("세계시민과 지리", "사회"), ("사회와 문화", "사회"), ("현대사회와 윤리", "사회"),
              ("물리학", "과학"), ("화학", "과학"), ("생명과학", "과학")]
G2_LANG_MATH = [("독서와 작문", "국어"), ("확률과 통계", "수학")]
G2_SECOND_LANGUAGE = [("중국어", "제2외국어"), ("일본어", "제2외국어"), ("한문", "한문")]
G2_ARTS = [("음악 연주와 창작", "예술"), ("미술 창작", "예술")]
for name, group in G2_INQUIRY + G2_LANG_MATH + G2_SECOND_LANGUAGE + G2_ARTS:
    course(name, group, 4, CHOICE, 2)

course("운동과 건강", "체육", 4, DESIGNATED, 3)
G3_KOREAN = [("주제 탐구 독서", "국어"), ("문학과 영상", "국어"), ("독서 토론과 글쓰기", "국어")]
G3_MATH = [("미적분Ⅱ", "수학"), ("기하", "수학"), ("경제 수학", "수학"), ("인공지능 수학", "수학")]
G3_ENGLISH = [("영어 독해와 작문", "영어"), ("심화 영어", "영어"), ("영미 문학 읽기", "영어"),
              ("영어 발표와 토론", "영어")]
G3_INQUIRY = [("법과 사회", "사회"), ("경제", "사회"), ("윤리와 사상", "사회"),
              ("역학과 에너지", "과학"), ("물질과 에너지", "과학"), ("화학 반응의 세계", "과학"),
              ("세포와 물질대사", "과학"), ("생물의 유전", "과학")]
G3_FUSION = [("사회문제 탐구", "사회"), ("금융과 경제생활", "사회"), ("기후변화와 지속가능한 세계", "사회"),
             ("인공지능 기초", "기술·가정/정보"), ("데이터 과학", "기술·가정/정보")]
G3_ARTS = [("음악 감상과 비평", "예술"), ("미술 감상과 비평", "예술")]
G3_LIBERAL = [("인간과 철학", "교양"), ("교육의 이해", "교양"), ("보건", "교양")]
for name, group in G3_KOREAN + G3_MATH + G3_ENGLISH + G3_INQUIRY + G3_FUSION:
    course(name, group, 4, CHOICE, 3)
for name, group in G3_ARTS + G3_LIBERAL:
    course(name, group, 3, CHOICE, 3)

CREDITS = {c["과목"]: c["학점"] for c in COURSES}
GROUP_OF = {c["과목"]: c["교과군"] for c in COURSES}


def names(pairs):
    return [name for name, _ in pairs]


# grade -> [(group name, minimum, maximum, courses)]
SELECTION_GROUPS = {
    1: [("1학년 예술 선택", 1, 1, ["음악", "미술"])],
    2: [("2학년 탐구 선택", 4, 4, names(G2_INQUIRY)),
        ("2학년 국어·수학 선택", 1, 1, names(G2_LANG_MATH)),
        ("2학년 제2외국어·한문 선택", 1, 1, names(G2_SECOND_LANGUAGE)),
        ("2학년 예술 선택", 1, 1, names(G2_ARTS))],
    3: [("3학년 국어 선택", 1, 1, names(G3_KOREAN)),
        ("3학년 수학 선택", 2, 2, names(G3_MATH)),
        ("3학년 영어 선택", 2, 2, names(G3_ENGLISH)),
        ("3학년 진로 탐구 선택", 4, 4, names(G3_INQUIRY)),
        ("3학년 융합 선택", 3, 3, names(G3_FUSION)),
        ("3학년 예술 선택", 1, 1, names(G3_ARTS)),
        ("3학년 교양 선택", 1, 1, names(G3_LIBERAL))],
}

# The school's prerequisites: the following course to the courses taken before it.
HIERARCHY = {
    "미적분Ⅱ": ["미적분Ⅰ"],
    "기하": ["대수"],
    "경제 수학": ["대수"],
    "인공지능 수학": ["확률과 통계"],
    "영어 독해와 작문": ["영어Ⅰ"],
    "심화 영어": ["영어Ⅱ"],
    "법과 사회": ["사회와 문화"],
    "경제": ["통합사회2"],
    "윤리와 사상": ["현대사회와 윤리"],
    "역학과 에너지": ["물리학"],
    "물질과 에너지": ["화학"],
    "화학 반응의 세계": ["화학"],
    "세포와 물질대사": ["생명과학"],
    "생물의 유전": ["생명과학"],
    "인공지능 기초": ["정보"],
    "데이터 과학": ["정보", "확률과 통계"],
}

GRADUATION_CREDITS = {"국어": 8, "수학": 8, "영어": 8, "한국사": 6, "사회": 8, "과학": 10,
                      "체육": 10, "예술": 10, "교양": 16}


def curriculum():
    by_grade = {g: [c for c in COURSES if c["개설학년"] == [g]] for g in (1, 2, 3)}
    return {
        "selectable_by_grade": {str(g): [c["과목"] for c in cs if c["이수구분"] == CHOICE]
                                for g, cs in by_grade.items()},
        "all_by_grade": {str(g): [c["과목"] for c in cs] for g, cs in by_grade.items()},
        "details": COURSES,
        "selection_requirements": {
            str(g): {group: {"minimum": lo, "maximum": hi,
                             "total_credits": sum(CREDITS[c] for c in members[:lo]),
                             "courses": {c: CREDITS[c] for c in members}}
                     for group, lo, hi, members in groups}
            for g, groups in SELECTION_GROUPS.items()},
    }


def check_curriculum():
    per_grade = {g: 0 for g in (1, 2, 3)}
    for c in COURSES:
        if c["이수구분"] == DESIGNATED:
            per_grade[c["개설학년"][0]] += c["학점"]
    for g, groups in SELECTION_GROUPS.items():
        for _, lo, _, members in groups:
            assert len({CREDITS[m] for m in members}) == 1, members
            per_grade[g] += lo * CREDITS[members[0]]
    assert per_grade == {1: 58, 2: 58, 3: 58}, per_grade
    assert len(CREDITS) == len(COURSES)
    for following, before in HIERARCHY.items():
        assert following in CREDITS and all(b in CREDITS for b in before), following


# ---------------------------------------------------------------------------------------------
# Careers, universities and their recommendations.

UNIVERSITIES = ["가람대학교", "한별대학교", "누리대학교", "솔빛대학교", "미르대학교"]

# department -> (career wishes, track, recommended courses: [(course, 구분, 권장수강학년)])
# The track steers a student's own choices: "sci" students lean to science and mathematics.
DEPARTMENTS = {
    "컴퓨터공학과": (["소프트웨어 개발자", "게임 개발자", "정보보안 전문가"], "sci",
                [("미적분Ⅱ", "핵심", "3"), ("기하", "권장", "3"), ("인공지능 수학", "권장", "3"),
                 ("물리학", "권장", "2"), ("인공지능 기초", "권장", "3"), ("데이터 과학", "권장", "3")]),
    "전자공학과": (["반도체 엔지니어", "전자기기 개발자"], "sci",
               [("미적분Ⅱ", "핵심", "3"), ("기하", "핵심", "3"), ("물리학", "핵심", "2"),
                ("역학과 에너지", "권장", "3")]),
    "기계공학과": (["기계 설계 엔지니어", "자동차 엔지니어"], "sci",
               [("미적분Ⅱ", "핵심", "3"), ("기하", "핵심", "3"), ("물리학", "핵심", "2"),
                ("역학과 에너지", "핵심", "3")]),
    "화학공학과": (["화학공학 연구원", "배터리 연구원"], "sci",
               [("미적분Ⅱ", "핵심", "3"), ("화학", "핵심", "2"), ("물질과 에너지", "권장", "3"),
                ("화학 반응의 세계", "권장", "3")]),
    "의예과": (["의사", "의학 연구원"], "sci",
            [("미적분Ⅱ", "권장", "3"), ("화학", "핵심", "2"), ("생명과학", "핵심", "2"),
             ("세포와 물질대사", "핵심", "3"), ("생물의 유전", "권장", "3"),
             ("화학 반응의 세계", "권장", "3")]),
    "약학과": (["약사", "신약 개발 연구원"], "sci",
            [("화학", "핵심", "2"), ("생명과학", "핵심", "2"), ("화학 반응의 세계", "핵심", "3"),
             ("세포와 물질대사", "권장", "3")]),
    "간호학과": (["간호사", "보건교사"], "sci",
             [("생명과학", "핵심", "2"), ("세포와 물질대사", "권장", "3"), ("보건", "권장", "3"),
              ("확률과 통계", "권장", "2")]),
    "생명과학과": (["생명공학 연구원", "유전공학자"], "sci",
               [("생명과학", "핵심", "2"), ("생물의 유전", "핵심", "3"), ("세포와 물질대사", "핵심", "3"),
                ("화학", "권장", "2")]),
    "환경공학과": (["환경 컨설턴트", "기후 연구원"], "sci",
               [("화학", "권장", "2"), ("기후변화와 지속가능한 세계", "핵심", "3"),
                ("물질과 에너지", "권장", "3")]),
    "수학과": (["수학 교사", "금융 분석가", "통계 분석가"], "sci",
            [("미적분Ⅱ", "핵심", "3"), ("기하", "핵심", "3"), ("확률과 통계", "핵심", "2"),
             ("경제 수학", "권장", "3")]),
    "건축학과": (["건축가", "인테리어 디자이너"], "sci",
             [("기하", "핵심", "3"), ("미적분Ⅱ", "권장", "3"), ("물리학", "권장", "2"),
              ("미술 창작", "권장", "2")]),
    "경영학과": (["경영 컨설턴트", "마케터", "창업가"], "hum",
             [("경제", "핵심", "3"), ("경제 수학", "권장", "3"), ("확률과 통계", "핵심", "2"),
              ("금융과 경제생활", "권장", "3"), ("영어 발표와 토론", "권장", "3")]),
    "경제학과": (["경제 연구원", "금융 전문가"], "hum",
             [("경제", "핵심", "3"), ("경제 수학", "핵심", "3"), ("미적분Ⅱ", "권장", "3"),
              ("확률과 통계", "핵심", "2")]),
    "법학과": (["변호사", "검사", "법무사"], "hum",
            [("법과 사회", "핵심", "3"), ("윤리와 사상", "권장", "3"), ("사회와 문화", "권장", "2"),
             ("독서 토론과 글쓰기", "권장", "3")]),
    "정치외교학과": (["외교관", "국제기구 직원"], "hum",
                [("법과 사회", "권장", "3"), ("사회문제 탐구", "권장", "3"), ("영어 발표와 토론", "핵심", "3"),
                 ("세계시민과 지리", "권장", "2")]),
    "국어국문학과": (["작가", "국어 교사", "출판 편집자"], "hum",
                [("주제 탐구 독서", "핵심", "3"), ("문학과 영상", "권장", "3"), ("독서와 작문", "핵심", "2"),
                 ("한문", "권장", "2")]),
    "영어영문학과": (["통번역사", "영어 교사"], "hum",
                [("영미 문학 읽기", "핵심", "3"), ("심화 영어", "핵심", "3"), ("영어 독해와 작문", "권장", "3"),
                 ("영어 발표와 토론", "권장", "3")]),
    "심리학과": (["상담심리사", "임상심리사"], "hum",
             [("생명과학", "권장", "2"), ("사회와 문화", "권장", "2"), ("인간과 철학", "권장", "3"),
              ("확률과 통계", "핵심", "2")]),
    "교육학과": (["초등 교사", "교육 연구원"], "hum",
             [("교육의 이해", "핵심", "3"), ("사회문제 탐구", "권장", "3"), ("윤리와 사상", "권장", "3")]),
    "미디어커뮤니케이션학과": (["기자", "PD", "콘텐츠 크리에이터"], "hum",
                       [("문학과 영상", "핵심", "3"), ("사회문제 탐구", "권장", "3"),
                        ("데이터 과학", "권장", "3"), ("독서 토론과 글쓰기", "권장", "3")]),
    "사회학과": (["사회조사 분석가", "사회복지사"], "hum",
             [("사회와 문화", "핵심", "2"), ("사회문제 탐구", "핵심", "3"), ("확률과 통계", "권장", "2")]),
}

# Wishes that the database does not know, so that some students show the "미매칭" path.
UNKNOWN_WISHES = [("항공운항학과", "항공기 조종사"), ("호텔관광경영학과", "호텔리어"),
                  ("실용음악과", "작곡가"), ("체육교육과", "체육 교사"), ("뷰티디자인학과", "메이크업 아티스트")]

# Which universities publish their own rows for a department; the others rely on the common rows.
def university_rows_for(rng, department):
    return sorted(rng.sample(UNIVERSITIES, rng.randint(2, 4)), key=UNIVERSITIES.index)


def recommendation_rows(rng):
    """Rows of the recommendation database: common rows per department, then per university."""
    rows = []
    for department, (_, _, recommended) in DEPARTMENTS.items():
        for course_name, kind, grade in recommended:
            rows.append(("공통", department, course_name, kind, grade, "학과별 공통",
                         f"{course_name} 이수 {'필수 권장' if kind == '핵심' else '권장'}", ""))
    published = {}
    for department, (_, _, recommended) in DEPARTMENTS.items():
        published[department] = university_rows_for(rng, department)
        for university in published[department]:
            # Each university keeps most of the common list and adds or drops a course of its own.
            own = [r for r in recommended if rng.random() < 0.8]
            extra = rng.choice(G3_MATH + G3_INQUIRY + G3_FUSION)[0]
            if extra not in [c for c, _, _ in own]:
                own.append((extra, "권장", "3"))
            wording = ", ".join(c for c, _, _ in own) + " 이수 권장"
            for course_name, kind, grade in own:
                rows.append((university, department, course_name, kind, grade, "대학별", wording, ""))
            # Universities also name whole subject areas; the agent leaves such rows out.
            if DEPARTMENTS[department][1] == "sci" and rng.random() < 0.5:
                rows.append((university, department, "과학", "권장", "2~3", "대학별", "과학 교과 전반 이수 권장",
                             "교과 단위 권장"))
    return rows, published


# ---------------------------------------------------------------------------------------------
# Students.

SURNAMES = (["김"] * 21 + ["이"] * 15 + ["박"] * 8 + ["최"] * 5 + ["정"] * 5 + ["강", "강", "조", "조", "윤", "윤",
            "장", "장", "임", "임", "한", "오", "서", "신", "권", "황", "안", "송", "류", "전", "홍", "고", "문", "양",
            "손", "배", "백", "허", "유", "남"])
GIVEN_FIRST = list("민서지수하도예시준유채은현우윤주다건태아성연승혜세소나재가진라희")
GIVEN_SECOND = list("준윤우연은아호진서민원빈율현린희영훈혁주경솔")


def korean_name(rng):
    first = rng.choice(GIVEN_FIRST)
    second = rng.choice([c for c in GIVEN_SECOND if c != first])
    return rng.choice(SURNAMES) + first + second


def weighted_pick(rng, options, count, preferred, weight=4.0):
    """Picks count distinct options, each preferred one weight times as likely as the others."""
    pool = list(options)
    picked = []
    for _ in range(count):
        weights = [weight if o in preferred else 1.0 for o in pool]
        choice = rng.choices(pool, weights=weights)[0]
        picked.append(choice)
        pool.remove(choice)
    return picked


def make_students(rng, published):
    departments = list(DEPARTMENTS)
    students = []
    for klass in range(1, CLASSES + 1):
        for number in range(1, STUDENTS_PER_CLASS + 1):
            if len(students) >= STUDENT_LIMIT[0]:
                break
            sid = CURRENT_GRADE * 10000 + klass * 100 + number
            roll = rng.random()
            if roll < 0.05:
                department, career = rng.choice(UNKNOWN_WISHES)
                university, track = rng.choice(UNIVERSITIES), rng.choice(["sci", "hum"])
            else:
                department = rng.choice(departments)
                careers, track, _ = DEPARTMENTS[department]
                career = rng.choice(careers)
                if roll < 0.75:
                    university = rng.choice(published[department])  # the university's own rows
                elif roll < 0.95:
                    others = [u for u in UNIVERSITIES if u not in published[department]]
                    university = rng.choice(others or UNIVERSITIES)  # the common rows
                else:
                    university = ""  # not decided yet: the roster warns, the common rows still apply
            students.append({"student_id": sid, "name": korean_name(rng), "gender": rng.choice("남여"),
                             "career": career, "university": university, "major": department,
                             "track": track, "class": klass, "number": number})
    for s in students:
        choose_courses(rng, s)
    return students


def choose_courses(rng, s):
    recommended = set()
    if s["major"] in DEPARTMENTS:
        recommended = {c for c, _, _ in DEPARTMENTS[s["major"]][2]}
    sci = s["track"] == "sci"
    lean = {n for n, g in G2_INQUIRY if (g == "과학") == sci} | recommended

    g1_art = rng.choice(["음악", "미술"])
    s["grade1"] = [c["과목"] for c in COURSES if c["개설학년"] == [1] and c["이수구분"] == DESIGNATED] + [g1_art]

    g2 = [c["과목"] for c in COURSES if c["개설학년"] == [2] and c["이수구분"] == DESIGNATED]
    g2 += weighted_pick(rng, names(G2_INQUIRY), 4, lean, 5.0)
    g2 += weighted_pick(rng, names(G2_LANG_MATH), 1, ({"확률과 통계"} if sci else {"독서와 작문"}) | recommended, 2.0)
    g2 += weighted_pick(rng, names(G2_SECOND_LANGUAGE), 1, recommended)
    g2 += weighted_pick(rng, names(G2_ARTS), 1, recommended)
    s["grade2"] = g2

    # Grade 3: most students follow their recommendations and their own grade-2 courses, which
    # gives most of them a clean plan; the rest pick more freely, so that some recommendations stay
    # unmet and some courses lack their prerequisites, as in any real year group.
    follows = rng.random() < 0.8
    taken = set(s["grade1"]) | set(g2)
    ready = {c for c, before in HIERARCHY.items() if all(b in taken for b in before)}
    lean3 = recommended | ({n for n, g in G3_INQUIRY if (g == "과학") == sci} & ready if follows else set())
    weight = 12.0 if follows else 2.5
    applied = []
    for pool, count in [(G3_KOREAN, 1), (G3_MATH, 2), (G3_ENGLISH, 2), (G3_INQUIRY, 4), (G3_FUSION, 3),
                        (G3_ARTS, 1), (G3_LIBERAL, 1)]:
        options = names(pool)
        if follows:
            options = [o for o in options if o not in HIERARCHY or o in ready] or options
            if len(options) < count:
                options = names(pool)
        applied += weighted_pick(rng, options, count, lean3, weight)
    s["applied"] = applied


# ---------------------------------------------------------------------------------------------
# Workbooks.

THIN = Side(style="thin", color="999999")
BOX = Border(left=THIN, right=THIN, top=THIN, bottom=THIN)
HEAD_FILL = PatternFill("solid", fgColor="DDEBF7")
GROUP_FILL = PatternFill("solid", fgColor="FCE4D6")
CENTER = Alignment(horizontal="center", vertical="center", wrap_text=True)


def new_workbook(sheet_title):
    wb = openpyxl.Workbook()
    wb.properties.creator = SCHOOL_NAME
    wb.properties.created = FIXED_TIME
    wb.properties.modified = FIXED_TIME
    wb.properties.lastModifiedBy = SCHOOL_NAME
    ws = wb.active
    ws.title = sheet_title
    return wb, ws


def style_header(ws, row, first_col, last_col, fill=HEAD_FILL):
    for col in range(first_col, last_col + 1):
        cell = ws.cell(row=row, column=col)
        cell.font = Font(bold=True)
        cell.fill = fill
        cell.border = BOX
        cell.alignment = CENTER


def save_workbook(wb, file_name):
    """Saves with fixed member time stamps, so the same content always gives the same bytes."""
    buffer = io.BytesIO()
    wb.save(buffer)
    buffer.seek(0)
    path = os.path.join(OUT_DIR, file_name)
    with zipfile.ZipFile(buffer) as source, zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            fixed = zipfile.ZipInfo(info.filename, date_time=FIXED_TIME.timetuple()[:6])
            fixed.compress_type = zipfile.ZIP_DEFLATED
            fixed.external_attr = 0o600 << 16
            target.writestr(fixed, source.read(info.filename))
    os.replace(path + ".tmp", path)
    return path


def write_roster(students):
    wb, ws = new_workbook("진로희망")
    ws["A1"] = f"{ADMISSION_YEAR + 1}학년도 {CURRENT_GRADE}학년 진로·진학 희망 조사 결과"
    ws["A1"].font = Font(bold=True, size=14)
    ws.merge_cells("A1:I1")
    ws["A2"] = "※ 희망대학·희망학과는 학생 설문 응답 그대로 입력함 (미정은 빈칸)"
    ws["A2"].font = Font(italic=True, color="666666")
    ws.merge_cells("A2:I2")
    headers = ["학번", "이름", "성별", "입학년도", "현재학년", "진로희망", "희망대학", "희망학과", "비고"]
    ws.append(headers)
    style_header(ws, 3, 1, len(headers))
    for s in students:
        note = "전입" if s["student_id"] % 97 == 0 else ""
        ws.append([s["student_id"], s["name"], s["gender"], ADMISSION_YEAR, CURRENT_GRADE, s["career"],
                   s["university"], s["major"], note])
    for col, width in zip("ABCDEFGHI", [9, 9, 6, 9, 9, 20, 14, 24, 8]):
        ws.column_dimensions[col].width = width
    ws.freeze_panes = "C4"
    return save_workbook(wb, "roster.xlsx")


def completed_1_semester(name):
    if name.endswith("1"):
        return 1
    if name.endswith("2"):
        return 2
    return 1 if name in ("정보", "음악", "미술") else 2


def write_completed_1(students):
    wb, ws = new_workbook("1학년 이수과목")
    ws["A1"] = f"{ADMISSION_YEAR}학년도 1학년 교과 이수 현황"
    ws["A1"].font = Font(bold=True, size=14)
    headers = ["학년도", "학기", "학번", "이름", "교과군", "과목명", "학점"]
    ws.append([])
    ws.append(headers)
    style_header(ws, 3, 1, len(headers))
    for s in students:
        for name in sorted(s["grade1"], key=lambda n: (completed_1_semester(n), n)):
            shown = name
            # One class's export spaces the common courses ("공통 국어1"): the same course for the
            # agent, which compares names without blanks.
            if s["class"] == 3 and name.startswith("공통"):
                shown = name[:2] + " " + name[2:]
            ws.append([ADMISSION_YEAR, completed_1_semester(name), s["student_id"], s["name"],
                       GROUP_OF[name], shown, CREDITS[name]])
    for col, width in zip("ABCDEFG", [8, 6, 9, 9, 16, 18, 6]):
        ws.column_dimensions[col].width = width
    ws.freeze_panes = "A4"
    return save_workbook(wb, "completed_1.xlsx")


def write_completed_2(students):
    wb, ws = new_workbook("2학년 이수현황")
    columns = [c["과목"] for c in COURSES if c["개설학년"] == [2]]
    ws["A1"] = f"{ADMISSION_YEAR + 1}학년도 2학년 과목 이수 현황 (O: 이수)"
    ws["A1"].font = Font(bold=True, size=14)
    # The school writes 기술ㆍ가정 with the Hangul dot in this export; the agent treats it as 기술·가정.
    header = ["반", "번호", "학번", "이름", "과목수"] + [c.replace("·", "ㆍ") for c in columns]
    ws.append(header)
    style_header(ws, 2, 1, len(header))
    for s in students:
        taken = set(s["grade2"])
        marks = ["O" if c in taken else "" for c in columns]
        ws.append([s["class"], s["number"], s["student_id"], s["name"], len(taken)] + marks)
    for col in range(1, len(header) + 1):
        ws.column_dimensions[get_column_letter(col)].width = 6 if col <= 2 or col == 5 else 10
    ws.row_dimensions[2].height = 48
    ws.freeze_panes = "F3"
    return save_workbook(wb, "completed_2.xlsx")


def write_applied(students):
    wb, ws = new_workbook("수강신청결과")
    ws["A1"] = f"{ADMISSION_YEAR + 2}학년도 3학년 선택과목 수강신청 결과"
    ws["A1"].font = Font(bold=True, size=14)
    labels = {"3학년 국어 선택": "1·2학기 국어[택1]", "3학년 수학 선택": "1·2학기 수학[택2]",
              "3학년 영어 선택": "1·2학기 영어[택2]", "3학년 진로 탐구 선택": "1·2학기 진로탐구[택4]",
              "3학년 융합 선택": "1·2학기 융합[택3]", "3학년 예술 선택": "2학기 예술[택1]",
              "3학년 교양 선택": "2학기 교양[택1]"}
    group_row = ["반", "번호", "학번", "이름", "과목수"]
    name_row = ["", "", "", "", ""]
    spans = []
    columns = []
    for group, _, _, members in SELECTION_GROUPS[3]:
        start = len(group_row) + 1
        group_row += [labels[group]] + [""] * (len(members) - 1)
        name_row += members
        columns += members
        spans.append((start, start + len(members) - 1))
    ws.append(group_row)
    ws.append(name_row)
    style_header(ws, 2, 1, len(group_row), GROUP_FILL)
    style_header(ws, 3, 1, len(name_row))
    for col in range(1, 6):
        ws.merge_cells(start_row=2, start_column=col, end_row=3, end_column=col)
    for start, end in spans:
        if end > start:
            ws.merge_cells(start_row=2, start_column=start, end_row=2, end_column=end)
    for s in students:
        chosen = set(s["applied"])
        ws.append([s["class"], s["number"], s["student_id"], s["name"], len(chosen)] +
                  [1 if c in chosen else None for c in columns])
    for col in range(1, len(name_row) + 1):
        ws.column_dimensions[get_column_letter(col)].width = 6 if col <= 2 or col == 5 else 10
    ws.row_dimensions[3].height = 48
    ws.freeze_panes = "F4"
    return save_workbook(wb, "applied.xlsx")


def write_recommendations(rows):
    wb, ws = new_workbook("추천과목DB")
    headers = ["대학명", "학과명", "추천과목", "구분", "권장수강학년", "자료구분", "원문", "비고"]
    ws.append(headers)
    style_header(ws, 1, 1, len(headers))
    for row in rows:
        ws.append(list(row))
    for col, width in zip("ABCDEFGH", [12, 24, 22, 6, 12, 12, 50, 14]):
        ws.column_dimensions[col].width = width
    ws.freeze_panes = "A2"
    ws.auto_filter.ref = f"A1:H{len(rows) + 1}"
    # A second sheet, as databases that people keep usually have; the agent reads "추천과목DB".
    about = wb.create_sheet("안내")
    about["A1"] = "예시용으로 만든 가상의 대학·학과 권장과목 자료입니다. 실제 대학의 안내와 무관합니다."
    return save_workbook(wb, "recommendation_db.xlsx")


def write_bundle():
    bundle = {
        "school_id": SCHOOL_ID,
        "school_name": SCHOOL_NAME,
        "admission_year": ADMISSION_YEAR,
        "curriculum_version": f"2022 개정 교육과정 · {ADMISSION_YEAR}학년도 입학생 (예시)",
        "curriculum": curriculum(),
        "hierarchy": HIERARCHY,
        "graduation_credits": GRADUATION_CREDITS,
    }
    path = os.path.join(OUT_DIR, "bundle.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(bundle, f, ensure_ascii=False, indent=2)
        f.write("\n")
    os.replace(path + ".tmp", path)
    return path


def main():
    global CLASSES, STUDENTS_PER_CLASS, OUT_DIR
    parser = argparse.ArgumentParser(description="Writes the sample school.")
    parser.add_argument("--classes", type=int, default=CLASSES,
                        help=f"classes of {STUDENTS_PER_CLASS} students (default {CLASSES})")
    parser.add_argument("--students", type=int, default=None,
                        help="number of students instead (at most 9801), in up to 99 classes of equal size")
    parser.add_argument("--out", default=OUT_DIR, help="folder to write into (default: sample_school/)")
    arguments = parser.parse_args()
    CLASSES, OUT_DIR = arguments.classes, arguments.out
    STUDENT_LIMIT[0] = CLASSES * STUDENTS_PER_CLASS
    if arguments.students is not None:
        if not 1 <= arguments.students <= 99 * 99:
            parser.error("--students must lie between 1 and 9801")
        # Student numbers are grade, class and number (2 + 2 digits), so a class holds at most
        # 99 students and a grade at most 99 classes; the last class may be smaller.
        STUDENTS_PER_CLASS = max(STUDENTS_PER_CLASS, -(-arguments.students // 99))
        CLASSES = -(-arguments.students // STUDENTS_PER_CLASS)
        STUDENT_LIMIT[0] = arguments.students
    check_curriculum()
    os.makedirs(OUT_DIR, exist_ok=True)
    rng = random.Random(SEED)
    rows, published = recommendation_rows(rng)
    students = make_students(rng, published)
    written = [write_bundle(), write_roster(students), write_completed_1(students),
               write_completed_2(students), write_applied(students), write_recommendations(rows)]
    for path in written:
        print(f"{os.path.relpath(path)}  {os.path.getsize(path):>9} bytes")
    print(f"{len(COURSES)} courses, {len(students)} students, {len(rows)} recommendation rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
