#include "agent/platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"
#include "agent/platform/user_folders.h"

namespace agent::platform {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

struct Pick {
  std::filesystem::path file;
  int weight = FC_WEIGHT_REGULAR;
};

// The file fontconfig matches for Korean text at a weight, when it holds
// Hangul.
std::optional<Pick> match_korean(FcConfig* config, int weight) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ko"));
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;
  std::optional<Pick> pick;
  FcChar8* file = nullptr;
  FcCharSet* charset = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch &&
      FcCharSetHasChar(charset, 0xAC00) && FcCharSetHasChar(charset, 0xD7A3)) {
    Pick found;
    found.file = std::filesystem::path(reinterpret_cast<const char*>(file));
    int matched_weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetInteger(match, FC_WEIGHT, 0, &matched_weight) == FcResultMatch) found.weight = matched_weight;
    pick = found;
  }
  FcPatternDestroy(match);
  return pick;
}

}  // namespace

FontSearchPlaces default_font_search_places() {
  FontSearchPlaces places;
  places.own_fonts_folder = executable_folder() / "fonts";
  const std::optional<std::string> windir = environment_value("WINDIR");
  const std::filesystem::path windows =
      windir && !windir->empty() ? path_from_utf8(*windir) : std::filesystem::path("C:\\Windows");
  places.windows_fonts_folder = windows / "Fonts";
  places.nanum_folder = "/usr/share/fonts/truetype/nanum";
  return places;
}

std::vector<FontFilePair> existing_font_pairs(const FontSearchPlaces& places) {
  const FontFilePair candidates[] = {
      {places.own_fonts_folder / "NanumGothic.ttf", places.own_fonts_folder / "NanumGothicBold.ttf"},
      {places.windows_fonts_folder / "malgun.ttf", places.windows_fonts_folder / "malgunbd.ttf"},
      {places.nanum_folder / "NanumGothic.ttf", places.nanum_folder / "NanumGothicBold.ttf"},
  };
  std::vector<FontFilePair> pairs;
  for (const FontFilePair& candidate : candidates) {
    if (candidate.regular.empty() || !is_file(candidate.regular)) continue;
    pairs.push_back({candidate.regular, is_file(candidate.bold) ? candidate.bold : candidate.regular});
  }
  return pairs;
}

std::optional<FontFilePair> find_korean_system_fonts() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::optional<FontFilePair> pair;
  if (const auto regular = match_korean(config, FC_WEIGHT_REGULAR)) {
    pair = FontFilePair{regular->file, regular->file};
    const auto bold = match_korean(config, FC_WEIGHT_BOLD);
    if (bold && bold->file != regular->file && bold->weight >= FC_WEIGHT_DEMIBOLD) pair->bold = bold->file;
  }
  FcConfigDestroy(config);
  return pair;
}

}  // namespace agent::platform
