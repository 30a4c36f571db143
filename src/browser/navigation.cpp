#include "browser/navigation.hpp"

#include "browser/text_trim.hpp"

namespace an::browser {

std::string normalize_url(const Json& value) {
  if (value.is_null()) return {};
  std::string shown = display_value(value);
  std::string text(trim_white(shown));
  if (!text.empty() && text.find("://") == std::string::npos) return "https://" + text;
  return text;
}

}  // namespace an::browser
