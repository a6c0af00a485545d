#!/usr/bin/env bash
# Drives a running local agent through one whole checking job with the sample school, the way the
# web front end does: health, a new project, the target grade, the curriculum bundle, the roster
# and its column confirmation, the completed and applied course files, the recommendation
# database, the analysis (with its progress polled from a second connection), and the downloads of
# results.xlsx and results.pdf. Every answer is saved in examples/out/ (or $OUT_DIR); the script
# stops at the first step that fails and says which and why.
#
#   examples/walkthrough.sh [agent URL]        default http://127.0.0.1:39282, or $AGENT_URL
#
# SAMPLE_DIR runs it with other files of the same names; OUT_DIR keeps the answers elsewhere.
#
# Needs curl and python3 (for reading the JSON answers). The agent accepts only requests whose
# Host is 127.0.0.1, localhost or [::1] with its port: give it a URL of that form, and curl sends
# the matching Host header by itself.
set -euo pipefail

AGENT_URL="${1:-${AGENT_URL:-http://127.0.0.1:39282}}"
AGENT_URL="${AGENT_URL%/}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SAMPLE="${SAMPLE_DIR:-$HERE/sample_school}"
OUT="${OUT_DIR:-$HERE/out}"
PY="${PYTHON:-python3}"

mkdir -p "$OUT"
rm -f "$OUT"/[0-9][0-9]_*

command -v curl >/dev/null || { echo "curl is needed" >&2; exit 2; }
command -v "$PY" >/dev/null || { echo "python3 is needed (or set PYTHON)" >&2; exit 2; }
for f in bundle.json roster.xlsx completed_1.xlsx completed_2.xlsx applied.xlsx recommendation_db.xlsx; do
  [ -f "$SAMPLE/$f" ] || { echo "missing $SAMPLE/$f: run examples/make_sample_school.py" >&2; exit 2; }
done

STEP=0
STEP_NAME=""

fail() {
  echo >&2
  echo "FAILED at step $STEP ($STEP_NAME): $*" >&2
  echo "answers so far are in $OUT" >&2
  exit 1
}

step() {
  STEP=$((STEP + 1))
  STEP_NAME="$1"
  printf '%2d. %s\n' "$STEP" "$STEP_NAME"
}

# out_file SUFFIX: the file that keeps this step's answer.
out_file() { printf '%s/%02d_%s' "$OUT" "$STEP" "$1"; }

# json FILE EXPRESSION: prints a value of a saved JSON answer (the document is `d`).
json() {
  "$PY" - "$1" "$2" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    d = json.load(f)
v = eval(sys.argv[2], {"d": d, "json": json})
print(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))
PY
}

# check_answer FILE STATUS: the answer must be 200 with a JSON object whose ok is true.
check_answer() {
  local file="$1" status="$2" error
  error="$("$PY" - "$file" "$status" <<'PY'
import json, sys
path, status = sys.argv[1], sys.argv[2]
try:
    with open(path, encoding="utf-8") as f:
        d = json.load(f)
except Exception as e:
    with open(path, "rb") as f:
        head = f.read(300).decode("utf-8", "replace")
    print(f"HTTP {status}, not a JSON answer ({e}): {head!r}")
    sys.exit()
if status != "200" or not isinstance(d, dict) or d.get("ok") is not True:
    message = d.get("error") if isinstance(d, dict) else None
    print(f"HTTP {status}: {message if message is not None else json.dumps(d, ensure_ascii=False)[:300]}")
PY
)"
  [ -z "$error" ] || fail "$error"
}

# call NAME METHOD PATH [curl arguments...]: one JSON request; the answer goes to NN_NAME.json.
call() {
  local name="$1" method="$2" path="$3" file status
  shift 3
  file="$(out_file "$name.json")"
  if ! status="$(curl -sS --max-time "${CALL_TIMEOUT:-300}" -X "$method" -o "$file" -w '%{http_code}' \
      "$@" "$AGENT_URL$path")"; then
    fail "no answer from $AGENT_URL$path (is the agent running?)"
  fi
  check_answer "$file" "$status"
  LAST="$file"
}

# upload NAME FIELD SAMPLE_FILE FILE_NAME: an input file as the front end sends it, under the
# name that the school's own file would carry.
upload() {
  call "$1" POST "/api/projects/$PROJECT_ID/files/$2" -F "file=@$SAMPLE/$3;filename=$4"
}

# inspection_must_be_valid FILE: a step the analysis needs confirmed must have a valid inspection.
inspection_must_be_valid() {
  local problems
  problems="$("$PY" - "$1" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    ins = json.load(f).get("inspection") or {}
if ins.get("valid") is not True:
    for issue in ins.get("errors", [])[:5]:
        print("  -", issue.get("message"))
    print("  (inspection not valid)")
elif ins.get("requires_ai_structure") is True:
    print("  - the agent asks for AI structure recognition:", "; ".join(ins.get("structure_reasons", [])))
PY
)"
  [ -z "$problems" ] || fail $'the step is not confirmed:\n'"$problems"
}

# download NAME PATH FILE_NAME CONTENT_TYPE: a file answer, kept under FILE_NAME.
download() {
  local name="$1" path="$2" target headers status type
  target="$(out_file "$3")"
  headers="$(out_file "$name.headers")"
  if ! status="$(curl -sS --max-time "${CALL_TIMEOUT:-300}" -D "$headers" -o "$target" -w '%{http_code}' \
      "$AGENT_URL$path")"; then
    fail "no answer from $AGENT_URL$path (is the agent running?)"
  fi
  type="$(tr -d '\r' <"$headers" | awk -F': ' 'tolower($1)=="content-type"{print $2}' | tail -n 1)"
  if [ "$status" != "200" ] || [ "${type%%;*}" != "$4" ]; then
    mv "$target" "$(out_file "$name.json")"
    check_answer "$(out_file "$name.json")" "$status"
    fail "HTTP $status with content type '$type', expected $4"
  fi
  printf '    %s (%s bytes)\n' "$(basename "$target")" "$(wc -c <"$target" | tr -d ' ')"
}

step "health"
call health GET /api/health
echo "    $(json "$LAST" '" ".join(f"{k}={d[k]}" for k in d if k not in ("ok", "update_status") and not isinstance(d[k], (dict, list)))')"

step "create the project"
call create_project POST /api/projects -H 'Content-Type: application/json' --data-binary @- <<'JSON'
{"name": "솔마루고 2학년 선택과목 점검 (예시)", "school_id": "SAMPLE-SOLMARU-HS", "school_name": "솔마루고등학교", "admission_year": 2025}
JSON
PROJECT_ID="$(json "$LAST" 'd["state"]["project"]["id"]')"
echo "    project $PROJECT_ID"

step "set the target grade to 3"
call target_grade PUT "/api/projects/$PROJECT_ID" -H 'Content-Type: application/json' \
  --data-binary '{"target_grade": 3}'

step "apply the curriculum bundle"
call bundle POST "/api/projects/$PROJECT_ID/bundle" -H 'Content-Type: application/json' \
  --data-binary "@$SAMPLE/bundle.json"
echo "    $(json "$LAST" 'd["state"]["project"].get("curriculum_version", "")'), $(json "$LAST" 'len(d["state"]["curriculum_snapshot"].get("details", []))') courses"

step "upload the roster"
upload upload_career career roster.xlsx "2학년_진로희망_조사.xlsx"
ROSTER_ANSWER="$LAST"
[ "$(json "$ROSTER_ANSWER" 'd.get("requires_header_confirmation")')" = "true" ] ||
  fail "no layout detected: $(json "$ROSTER_ANSWER" '[e.get("message") for e in d["inspection"].get("errors", [])]')"
echo "    $(json "$ROSTER_ANSWER" 'f"""best candidate: sheet {d["header_detection"]["best_candidate"]["sheet_name"]}, spreadsheet row {d["header_detection"]["best_candidate"]["excel_header_row"]}, mapping {json.dumps(d["header_detection"]["best_candidate"]["suggested_mapping"])}"""')"

step "confirm the roster columns (the suggested mapping)"
CONFIRMATION="$(json "$ROSTER_ANSWER" 'json.dumps({"sheet_name": d["header_detection"]["best_candidate"]["sheet_name"], "header_row": d["header_detection"]["best_candidate"]["header_row"], "column_mapping": d["header_detection"]["best_candidate"]["suggested_mapping"]}, ensure_ascii=False)')"
printf '%s\n' "$CONFIRMATION" >"$(out_file confirm_request.json)"
call confirm_career POST "/api/projects/$PROJECT_ID/files/career/confirm" -H 'Content-Type: application/json' \
  --data-binary "$CONFIRMATION"
echo "    $(json "$LAST" 'd["message"]') (warnings: $(json "$LAST" 'd["inspection"].get("warning_count")'))"
inspection_must_be_valid "$LAST"

step "upload the grade-1 courses (vertical list)"
upload upload_completed_1 completed_1 completed_1.xlsx "1학년_교과이수현황.xlsx"
echo "    $(json "$LAST" 'f"""{d["inspection"].get("format")}: {d["inspection"].get("students_with_courses")} students, {d["inspection"].get("total_course_count")} courses, warnings {d["inspection"].get("warning_count")}"""')"
inspection_must_be_valid "$LAST"

step "upload the grade-2 courses (check table)"
upload upload_completed_2 completed_2 completed_2.xlsx "2학년_과목이수_체크표.xlsx"
echo "    $(json "$LAST" 'f"""{d["inspection"].get("format")}: {d["inspection"].get("students_with_courses")} students, {d["inspection"].get("total_course_count")} courses, warnings {d["inspection"].get("warning_count")}"""')"
inspection_must_be_valid "$LAST"

step "upload the grade-3 applications"
upload upload_applied applied applied.xlsx "3학년_수강신청_결과.xlsx"
echo "    $(json "$LAST" 'f"""{d["inspection"].get("format")}: {d["inspection"].get("students_with_courses")} students, {d["inspection"].get("total_course_count")} courses, structure {d["applied_structure_detection"].get("status")} ({d["applied_structure_detection"].get("confidence")})"""')"
inspection_must_be_valid "$LAST"

step "apply the recommendation database"
DB_SHA256="$("$PY" -c 'import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],"rb").read()).hexdigest())' \
  "$SAMPLE/recommendation_db.xlsx")"
call recommendation POST "/api/projects/$PROJECT_ID/recommendation" \
  -F "file=@$SAMPLE/recommendation_db.xlsx;filename=추천과목_DB.xlsx" -F source=local \
  -F "version=예시 2026-11" -F "notes=가상의 대학·학과 권장과목 (예시 자료)" -F "sha256=$DB_SHA256"
echo "    $(json "$LAST" 'd["message"]') sha256 $(json "$LAST" 'd["database"]["sha256"][:12]')..."

step "run the analysis (progress polled alongside)"
ANALYSIS="$(out_file analyze.json)"
PROGRESS_LOG="$(out_file analysis_progress.jsonl)"
: >"$PROGRESS_LOG"
curl -sS --max-time "${ANALYSIS_TIMEOUT:-1800}" -X POST -H 'Content-Type: application/json' --data-binary '{}' \
  -o "$ANALYSIS" -w '%{http_code}' "$AGENT_URL/api/projects/$PROJECT_ID/analyze" >"$ANALYSIS.status" &
ANALYSIS_PID=$!
last_line=""
while kill -0 "$ANALYSIS_PID" 2>/dev/null; do
  if line="$(curl -sS --max-time 10 "$AGENT_URL/api/projects/$PROJECT_ID/analysis-progress" 2>/dev/null)"; then
    if [ -n "$line" ] && [ "$line" != "$last_line" ]; then
      printf '%s\n' "$line" >>"$PROGRESS_LOG"
      last_line="$line"
    fi
  fi
  sleep 0.2
done
if ! wait "$ANALYSIS_PID"; then
  fail "no answer from $AGENT_URL/api/projects/$PROJECT_ID/analyze (is the agent running?)"
fi
check_answer "$ANALYSIS" "$(cat "$ANALYSIS.status")"
rm -f "$ANALYSIS.status"
echo "    $(wc -l <"$PROGRESS_LOG" | tr -d ' ') distinct progress records seen while it ran"
echo "    $(json "$ANALYSIS" 'f"""{d["summary"]["students"]} students: {d["summary"]["normal"]} 정상, {d["summary"]["attention"]} 확인필요, {d["summary"]["hierarchy_errors"]} 위계오류 rows"""')"
echo "    verdicts: $(json "$ANALYSIS" '", ".join(f"{v} {n}" for v, n in sorted(__import__("collections").Counter(r.get("판정") for r in d["results"].get("전체결과", [])).items(), key=lambda x: -x[1]))')"

step "progress after the run"
call analysis_progress GET "/api/projects/$PROJECT_ID/analysis-progress"
echo "    $(json "$LAST" 'f"""{d["status"]} {d["percent"]}%: {d["message"]}"""')"

step "download results.xlsx"
download results_xlsx "/api/projects/$PROJECT_ID/results.xlsx" results.xlsx \
  application/vnd.openxmlformats-officedocument.spreadsheetml.sheet

step "download results.pdf (every student)"
download results_pdf "/api/projects/$PROJECT_ID/results.pdf" results.pdf application/pdf

FIRST_ATTENTION="$(json "$ANALYSIS" 'str((d["results"].get("확인필요학생") or d["results"]["전체결과"])[0]["학번"])')"
step "download results.pdf for one student ($FIRST_ATTENTION)"
download results_pdf_student "/api/projects/$PROJECT_ID/results.pdf?scope=student&student_id=$FIRST_ATTENTION" \
  "results_$FIRST_ATTENTION.pdf" application/pdf

echo
echo "done: project $PROJECT_ID; every answer is in $OUT"
