// File names made from outside text (uploads, project names, downloads).
#pragma once

#include <string>
#include <string_view>

namespace agent {

// Removes < > : / \ | ? * and the double quote, and every control character
// (U+0000 to U+001F and U+007F, so that no name can break a header line);
// trims white space; keeps the first 120 characters; "file" when nothing is
// left.
std::string safe_filename(std::string_view name);

}  // namespace agent
