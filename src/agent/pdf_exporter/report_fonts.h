// The fonts of the PDF report, chosen once per process.
//
// The regular face (TolvaneRegular) and the bold face (TolvaneBold) come
// from the first font pair found (platform/fonts.h): the agent's own fonts
// folder, the Windows fonts folder, the Debian nanum folder. A file that is
// there but cannot be read as a font is passed over. When none is found,
// the report takes the Korean-capable font that fontconfig finds; either
// way the faces are embedded in every PDF as subsets.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/pdf_exporter/layout/flow.h"
#include "agent/platform/fonts.h"

namespace agent::pdf {

inline constexpr const char* REGULAR_FONT_NAME = "TolvaneRegular";
inline constexpr const char* BOLD_FONT_NAME = "TolvaneBold";

struct ReportFonts {
  std::shared_ptr<const layout::FontSet> fonts;
  std::string source;  // "own", "windows", "nanum" or "fontconfig"
};

// Looks for fonts in `places`, in order, then asks fontconfig. Throws
// Failure(internal) when no Korean font can be found at all.
ReportFonts choose_report_fonts(const platform::FontSearchPlaces& places);

// Holds the fonts once chosen; every later export reuses them without
// looking for files again. Threads may share it.
class FontRegistry {
 public:
  using Chooser = std::function<ReportFonts()>;
  explicit FontRegistry(Chooser chooser) : chooser_(std::move(chooser)) {}

  // The registered fonts, choosing them on the first call. A failed choice
  // is not remembered: the next call tries again.
  ReportFonts get();

 private:
  Chooser chooser_;
  std::mutex mutex_;
  std::optional<ReportFonts> chosen_;
};

// The registry of this process, choosing from default_font_search_places().
FontRegistry& report_font_registry();

}  // namespace agent::pdf
