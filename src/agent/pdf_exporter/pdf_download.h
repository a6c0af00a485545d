// The PDF download of a project's stored results: which students to print
// (all of them, one student, a grade, a class, or those matching a search
// text), in which order, under which file name. The HTTP handler only loads
// the project state, calls build_results_pdf and sends the answer; nothing
// is stored.
#pragma once

#include <memory>
#include <string>

#include "agent/core/json.h"
#include "agent/pdf_exporter/layout/flow.h"

namespace agent::pdf {

// The query parameters of the download, as they came (absent ones empty);
// each is trimmed here.
struct PdfDownloadQuery {
  std::string scope;         // "all" (also when empty), "student", "grade", "class" or "search"
  std::string student_id;    // for "student"
  std::string grade;         // for "grade"
  std::string class_number;  // for "class"
  std::string query;         // for "search"; case-insensitive substring of 학번 or 이름
};

struct PdfDownload {
  std::string file_name;  // cleaned with safe_filename, at most 120 characters with ".pdf"
  std::string bytes;
  int page_count = 0;
  int student_count = 0;
};

// The number form of a value: read as a number and cut to an integer, in
// decimal ("20101", also for 20101.0 and the text "20101"); other values
// their trimmed text.
std::string number_form(const Json& value);

// The class of a student number as decompose_student_number reads it, in
// decimal ("20315" gives "3"); "" with fewer than four digits.
std::string student_class(const Json& student_id);

// The overall result rows (schema::OVERALL_TABLE) to print, selected by the query and sorted by
// current grade and student number. Throws Failure: not_found for "no
// results" and "nobody selected", input for a missing parameter or column
// and an unknown scope, each with its Korean message.
Json select_students_for_pdf(const Json& project_state, const PdfDownloadQuery& query);

// The whole download: selection, report and file name. Throws as
// select_students_for_pdf; a layout failure passes on as Failure(internal).
PdfDownload build_results_pdf(const Json& project_state, const PdfDownloadQuery& query,
                              std::shared_ptr<const layout::FontSet> fonts = nullptr);

}  // namespace agent::pdf
