// Where the PDF report finds Korean TrueType fonts on this computer.
//
// The report prefers fonts that ship with the agent (a "fonts" folder beside
// the executable), then Malgun Gothic from the Windows fonts folder, then the
// NanumGothic files of a Debian system, and last any Korean-capable font
// that fontconfig knows. This file only finds files; loading them is the
// report's business.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace agent::platform {

// A regular and a bold face; `bold` equals `regular` when there is no bold
// file, so that bold text is set in the regular face.
struct FontFilePair {
  std::filesystem::path regular;
  std::filesystem::path bold;
};

struct FontSearchPlaces {
  std::filesystem::path own_fonts_folder;      // <folder of the executable>/fonts
  std::filesystem::path windows_fonts_folder;  // <WINDIR>/Fonts, WINDIR defaulting to C:\Windows
  std::filesystem::path nanum_folder;          // /usr/share/fonts/truetype/nanum
};

// The places of this process and computer.
FontSearchPlaces default_font_search_places();

// The pairs of the places whose regular file exists, in order:
// NanumGothic.ttf and NanumGothicBold.ttf of the own folder, malgun.ttf and
// malgunbd.ttf of the Windows folder, NanumGothic.ttf and
// NanumGothicBold.ttf of the nanum folder. A missing bold file makes the
// regular file serve as bold.
std::vector<FontFilePair> existing_font_pairs(const FontSearchPlaces& places);

// The faces fontconfig picks for Korean text (regular and bold weight), or
// nullopt when it knows no font that holds Hangul. A bold request that only
// finds a regular face answers the regular face for both.
std::optional<FontFilePair> find_korean_system_fonts();

}  // namespace agent::platform
