#include "tree/mapping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include "lib/regex.hpp"
#include "tree/text.hpp"

namespace an::tree {

namespace {

// A numbered line: its number, its tag as the tree writes it (escaped
// characters and a cut's "…" included) and the rest of the line.
const Regex& tree_line() {
  static const Regex p(R"(^\s*\[(\d+)\]\s*<((?:[a-zA-Z0-9_-]|\\u[0-9a-f]{4}|\\U[0-9a-f]{8})+(?:\x{2026})?)(.*)$)");
  return p;
}

// Index of the first character of `text` at or after `i` that is one of
// `stops` and not escaped, or the text's size.
std::size_t unescaped_find(std::string_view text, std::size_t i, std::string_view stops) {
  for (; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (stops.find(text[i]) != std::string_view::npos) break;
  }
  return std::min(i, text.size());
}

// The role and the name of a numbered line, read from what follows its tag:
// the attributes up to the head's ">" (a quoted value read whole, its
// escaped quotes and ">" included), then the element's words up to the
// first unescaped "<", which is the closing tag (page text has none). A
// self-closing line has no name.
struct LineWords {
  std::string_view role, name;
};
LineWords line_words(std::string_view rest) {
  LineWords w;
  bool have_role = false;
  std::size_t i = 0;
  while (i < rest.size()) {
    const char c = rest[i];
    if (c == '>') {
      const std::size_t start = i + 1;
      w.name = trim_unicode_space(rest.substr(start, unescaped_find(rest, start, "<") - start));
      break;
    }
    if (rest.substr(i).starts_with("/>")) break;
    const std::size_t end = std::min(rest.find_first_of(" =>", i), rest.size());
    if (end == i) {
      ++i;  // a space, or a "=" without a word
      continue;
    }
    const std::string_view word = rest.substr(i, end - i);
    i = end;
    if (!rest.substr(i).starts_with("=\"")) continue;
    const std::size_t close = unescaped_find(rest, i + 2, "\"");
    if (word == "role" && !have_role) {
      w.role = rest.substr(i + 2, close - (i + 2));
      have_role = true;
    }
    i = close + 1;
  }
  return w;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

std::string filter_landmark_lines(std::string_view text) {
  auto lines = split_lines(trim_unicode_space(text));
  const std::size_t n = lines.size();
  // One look at each line. A bare landmark is kept when, among the lines
  // after it (frame markers passed over), the first that is a wrapper line,
  // is no deeper than it, or starts with "[" is a deeper "[" line. Read
  // from the end with a stack of the nearest lines that can end a search,
  // so that deep nesting over many lines costs no rescans.
  std::vector<std::string_view> trimmed(n);
  std::vector<std::size_t> level(n);
  std::vector<std::uint8_t> keep(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view t = trimmed[k] = trim_unicode_space(lines[k]);
    level[k] = indent_of(lines[k]) / 2;
    keep[k] = t.empty() || !t.starts_with('<') || t.find("</") != std::string_view::npos || t.ends_with("/>") ||
              t == "<frame>" || t == "<element>" || t == "</element>";
  }
  // A line ends the search of a landmark at level o when its bar is at most
  // o: wrapper and "[" lines end every search, other lines those of
  // landmarks at their level or deeper. From the top of the stack down the
  // lines get farther and their bars strictly lower.
  constexpr long kAll = -1;
  std::vector<std::pair<long, std::size_t>> ends;  // (bar, line)
  for (std::size_t k = n; k-- > 0;) {
    const std::string_view t = trimmed[k];
    if (t == "<frame>") continue;
    if (!keep[k]) {
      const long own = static_cast<long>(level[k]);
      // The nearest line whose bar is at most own: the bars below the top
      // are lower, so search for the first entry from the top that fits.
      auto it = std::partition_point(ends.rbegin(), ends.rend(), [&](const auto& e) { return e.first > own; });
      if (it != ends.rend()) {
        const std::size_t j = it->second;
        const std::string_view u = trimmed[j];
        keep[k] = u != "<element>" && u != "</element>" && level[j] > level[k] && u.starts_with('[');
      }
    }
    const bool ends_all = t == "<element>" || t == "</element>" || t.starts_with('[');
    const long bar = ends_all ? kAll : static_cast<long>(level[k]);
    while (!ends.empty() && ends.back().first >= bar) ends.pop_back();
    ends.emplace_back(bar, k);
  }
  std::string out;
  bool first = true;
  for (std::size_t k = 0; k < n; ++k) {
    if (!keep[k]) continue;
    if (!first) out += '\n';
    out += lines[k];
    first = false;
  }
  return out;
}

Json build_element_mapping(std::string_view text) {
  Json mapping = Json::object();
  std::vector<std::string_view> g;
  for (std::string_view line : split_lines(text)) {
    if (!tree_line().match(line, g) || g.size() < 4) continue;
    const std::string key(g[1]);
    std::int64_t index = 0;
    auto r = std::from_chars(g[1].data(), g[1].data() + g[1].size(), index);
    if (r.ec != std::errc() || r.ptr != g[1].data() + g[1].size()) index = 0;
    Json entry = Json::object();
    entry["index"] = index;
    entry["tag"] = std::string(g[2]);
    const LineWords words = line_words(g[3]);
    entry["role"] = std::string(words.role);
    entry["name"] = std::string(words.name);
    entry["line"] = std::string(trim_unicode_space(line));
    mapping[key] = std::move(entry);
  }
  return mapping;
}

void add_entry_boxes(Json& mapping, const std::vector<ElementEntry>& entries, double dpr) {
  if (!(dpr > 0) || !std::isfinite(dpr)) dpr = 1.0;
  for (const auto& e : entries) {
    auto it = mapping.find(std::to_string(e.id));
    if (it == mapping.end()) continue;
    const double x = e.x / dpr, y = e.y / dpr, w = e.w / dpr, h = e.h / dpr;
    (*it)["rect"] = Json::array({number_or_null(x), number_or_null(y), number_or_null(w), number_or_null(h)});
    (*it)["point"] = Json::array({number_or_null(x + w * 0.5), number_or_null(y + h * 0.5)});
    if (e.node >= 0) {
      (*it)["node"] = e.node;
      if (e.control >= 0) (*it)["control"] = e.control;
      if (e.session) {
        (*it)["session"] = *e.session;
        (*it)["origin"] = Json::array({number_or_null(e.origin_x / dpr), number_or_null(e.origin_y / dpr)});
      }
    }
  }
}

std::string scan_summary(const ScanResult& r) {
  return fmt::format("{} interactive, {} ms settle, {} sessions, {} frames skipped, {} occluded, {} noise",
                     r.interactive, r.settle_ms, r.sessions, r.frames_skipped, r.occluded, r.noise_removed);
}

}  // namespace an::tree
