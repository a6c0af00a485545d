#include <cstdio>

#include "agent/core/failure.h"
#include "agent/pdf_exporter/layout/internal.h"
#include "agent/core/utf8_paths.h"
#include "agent/platform/file_system.h"

namespace agent::pdf::layout {
namespace {

// Adds one font file to `config` and answers the family name fontconfig
// gives it, or "" when the file is not a font.
std::string add_face(FcConfig* config, const std::filesystem::path& file) {
  const std::string name = platform::path_for_c_library(file);
  if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(name.c_str()))) return "";
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  if (set == nullptr) return "";
  for (int i = set->nfont - 1; i >= 0; --i) {
    FcChar8* face_file = nullptr;
    FcChar8* family = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &face_file) != FcResultMatch) continue;
    if (name != reinterpret_cast<const char*>(face_file)) continue;
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
      return reinterpret_cast<const char*>(family);
    }
  }
  return "";
}

}  // namespace

FontSet::Rep::~Rep() {
  if (config != nullptr) FcConfigDestroy(config);
}

FontSet::FontSet(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
FontSet::~FontSet() = default;

std::shared_ptr<const FontSet> FontSet::from_files(const std::filesystem::path& regular,
                                                   const std::filesystem::path& bold) {
  auto rep = std::make_unique<Rep>();
  // A configuration of our own that knows only these faces: no system rule
  // can swap in another font or embolden a regular face.
  rep->config = FcConfigCreate();
  if (rep->config == nullptr) throw Failure(FailureKind::internal, "PDF 글꼴 설정을 만들지 못했습니다.");
  rep->regular_file = regular;
  rep->bold_file = bold;
  rep->regular_family = add_face(rep->config, regular);
  if (rep->regular_family.empty()) {
    throw Failure(FailureKind::internal, "PDF 글꼴 파일을 읽지 못했습니다: " + utf8_file_name(regular));
  }
  if (bold == regular) {
    rep->bold_family = rep->regular_family;
  } else {
    rep->bold_family = add_face(rep->config, bold);
    if (rep->bold_family.empty()) {
      throw Failure(FailureKind::internal, "PDF 글꼴 파일을 읽지 못했습니다: " + utf8_file_name(bold));
    }
  }
  return std::shared_ptr<const FontSet>(new FontSet(std::move(rep)));
}

const std::filesystem::path& FontSet::regular_file() const { return rep_->regular_file; }
const std::filesystem::path& FontSet::bold_file() const { return rep_->bold_file; }
const std::string& FontSet::regular_family() const { return rep_->regular_family; }
const std::string& FontSet::bold_family() const { return rep_->bold_family; }

}  // namespace agent::pdf::layout
