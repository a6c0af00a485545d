#include "agent/pdf_exporter/report_fonts.h"

#include "agent/core/failure.h"

namespace agent::pdf {

ReportFonts choose_report_fonts(const platform::FontSearchPlaces& places) {
  for (const platform::FontFilePair& pair : platform::existing_font_pairs(places)) {
    try {
      ReportFonts chosen;
      chosen.fonts = layout::FontSet::from_files(pair.regular, pair.bold);
      const std::filesystem::path folder = pair.regular.parent_path();
      chosen.source = folder == places.own_fonts_folder       ? "own"
                      : folder == places.windows_fonts_folder ? "windows"
                                                              : "nanum";
      return chosen;
    } catch (const Failure&) {
      // A damaged or empty font file: the next place may do better.
    }
  }
  // The standard Korean CID font that a PDF viewer would supply cannot be
  // named through cairo; the Korean font of the system stands in for it.
  if (const auto system = platform::find_korean_system_fonts()) {
    return {layout::FontSet::from_files(system->regular, system->bold), "fontconfig"};
  }
  throw Failure(FailureKind::internal, "PDF에 쓸 한글 글꼴을 찾지 못했습니다.");
}

ReportFonts FontRegistry::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!chosen_) chosen_ = chooser_();
  return *chosen_;
}

FontRegistry& report_font_registry() {
  static FontRegistry registry([] { return choose_report_fonts(platform::default_font_search_places()); });
  return registry;
}

}  // namespace agent::pdf
