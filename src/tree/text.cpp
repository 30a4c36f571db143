#include "tree/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "lib/number_text.hpp"

namespace an::tree {

namespace {

// Length of the UTF-8 sequence starting at s[i] (1 for a stray byte).
inline std::size_t seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}


}  // namespace

bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t k = unicode_space_at(s, i);
    if (!k) return false;
    i += k;
  }
  return true;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t count_words_scalars(std::string_view s) {
  std::size_t n = 0;
  bool gap = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t') {
      gap = n > 0;
      continue;
    }
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    n += 1 + gap;
    gap = false;
  }
  return n;
}

void Collapser::add(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && !full()) {
    std::size_t k = unicode_space_at(s, i);
    if (k) {
      pending_space_ = !out_.empty();
      i += k;
      continue;
    }
    if (pending_space_) {
      out_.push_back(' ');
      ++scalars_;
      pending_space_ = false;
      if (full()) break;
    }
    // Copy a run of non-space characters.
    std::size_t j = i;
    while (j < n && !full()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c < 0x80) {
        if (is_ascii_space(c)) break;
        ++j;
        ++scalars_;
      } else {
        if (unicode_space_at(s, j)) break;
        j += seq_len(c);
        if (j > n) j = n;
        ++scalars_;
      }
    }
    out_.append(s.data() + i, j - i);
    i = j;
  }
}

std::string clip_collapsed(std::string text, std::size_t scalars, std::uint64_t n) {
  if (scalars <= n) return text;
  std::size_t keep = n == 0 ? 0 : static_cast<std::size_t>(n - 1);
  std::size_t i = 0, seen = 0;
  while (i < text.size() && seen < keep) {
    i += seq_len(static_cast<unsigned char>(text[i]));
    ++seen;
  }
  if (i > text.size()) i = text.size();
  text.resize(i);
  // A cut right after a space leaves it in place, as the scalar count says.
  text += "\u2026";
  return text;
}

void FlowText::space() {
  if (f_.text.empty()) f_.lead = true;
  else pending_ = true;
}

void FlowText::put(std::string_view s, std::size_t scalars) {
  if (pending_) {
    pending_ = false;
    if (f_.text.back() != '\n') {
      f_.text.push_back(' ');
      ++f_.scalars;
    }
  }
  f_.text.append(s);
  f_.scalars += scalars;
}

bool set_apart(const TextEdge& prev, const TextEdge& next) {
  if (!prev.known || !next.known) return false;
  const double h = std::min(prev.bottom - prev.top, next.bottom - next.top);
  if (!(h > 0)) return false;
  // One line: they share at least half the height of the smaller.
  const double shared = std::min(prev.bottom, next.bottom) - std::max(prev.top, next.top);
  if (!(shared >= 0.5 * h)) return false;
  return next.left - prev.right >= 0.2 * h;
}

bool on_a_later_line(const TextEdge& prev, const TextEdge& next) {
  if (!prev.known || !next.known) return false;
  const double h = std::min(prev.bottom - prev.top, next.bottom - next.top);
  if (!(h > 0)) return false;
  const double shared = std::min(prev.bottom, next.bottom) - std::max(prev.top, next.top);
  return shared < 0.5 * h && next.top > prev.top;
}

// The edges of a piece added after what the flow holds: the flow's first
// edge is its first piece's, its last edge the last piece's (unknown when
// that piece did not say where it stands).
void FlowText::meet(const TextEdge& first, const TextEdge& last) {
  if (started_ && (set_apart(f_.last, first) || (box_edge_ && on_a_later_line(f_.last, first)))) space();
  if (first.known) box_edge_ = false;
  if (!started_) f_.first = first;
  f_.last = last;
  started_ = true;
}

void FlowText::add(std::string_view s, WhiteSpace ws, const TextEdge& at, bool editor_line) {
  meet(at, at);
  lay(s, ws, editor_line);
}

void FlowText::add(std::string_view s, WhiteSpace ws, bool editor_line) {
  meet(TextEdge{}, TextEdge{});
  lay(s, ws, editor_line);
}

namespace {

// U+00A0 NO-BREAK SPACE in UTF-8.
bool nbsp_at(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && s[i] == '\xC2' && s[i + 1] == '\xA0';
}

}  // namespace

void FlowText::lay(std::string_view s, WhiteSpace ws, bool editor_line) {
  if (ws == WhiteSpace::kCollapse) {
    // The common case, one word at a time.
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n && !full()) {
      if (editor_line && nbsp_at(s, i)) {
        put(" ", 1);
        i += 2;
        continue;
      }
      if (std::size_t k = unicode_space_at(s, i)) {
        space();
        i += k;
        continue;
      }
      std::size_t j = i, scalars = 0;
      while (j < n) {
        const unsigned char c = static_cast<unsigned char>(s[j]);
        if (c < 0x80) {
          if (is_ascii_space(c)) break;
          ++j;
        } else {
          if (unicode_space_at(s, j)) break;
          j += seq_len(c);
        }
        ++scalars;
      }
      if (j > n) j = n;
      put(s.substr(i, j - i), scalars);
      i = j;
    }
    return;
  }
  for (std::size_t i = 0; i < s.size() && !full();) {
    const char c = s[i];
    if (c == '\n') {
      add_break();
      ++i;
    } else if (c == '\r') {
      ++i;
    } else if (editor_line && nbsp_at(s, i)) {
      put(" ", 1);
      i += 2;
    } else if (ws == WhiteSpace::kKeepBreaks) {
      if (std::size_t k = unicode_space_at(s, i)) {
        space();
        i += k;
      } else {
        const std::size_t k2 = seq_len(static_cast<unsigned char>(c));
        put(s.substr(i, k2), 1);
        i += k2;
      }
    } else {
      const std::size_t k2 = seq_len(static_cast<unsigned char>(c));
      put(s.substr(i, k2), 1);
      i += k2;
    }
  }
}

void FlowText::add(const Flow& piece) {
  // An element with no text says nothing of where the words stand.
  if (!piece.text.empty() || piece.first.known) meet(piece.first, piece.last);
  if (piece.lead) space();
  if (!piece.text.empty() && !full()) put(piece.text, piece.scalars);
  if (piece.trail) space();
}

void FlowText::add_break() {
  f_.last = TextEdge{};
  pending_ = false;
  f_.text.push_back('\n');
  ++f_.scalars;
}

bool names_its_words(std::string_view name, std::string_view own) {
  if (name == own) return true;
  if (own.find('\n') != std::string_view::npos) return false;
  auto skip = [&](std::string_view v, std::size_t i) {
    while (i < v.size() && is_ascii_space(v[i])) ++i;
    return i;
  };
  // The words may gain spaces where the page sets them apart, never lose
  // one the name has: two blocks read as one word otherwise.
  std::size_t a = skip(name, 0), b = skip(own, 0);
  while (a < name.size() && b < own.size()) {
    if (name[a] != own[b]) return false;
    const bool name_gap = a + 1 < name.size() && is_ascii_space(name[a + 1]);
    const bool own_gap = b + 1 < own.size() && is_ascii_space(own[b + 1]);
    if (name_gap && !own_gap) return false;
    a = skip(name, a + 1);
    b = skip(own, b + 1);
  }
  return a == name.size() && b == own.size();
}

bool only_splits_words(std::string_view laid, std::string_view name) {
  auto words = [](std::string_view v) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < v.size()) {
      while (i < v.size() && is_ascii_space(v[i])) ++i;
      const std::size_t start = i;
      while (i < v.size() && !is_ascii_space(v[i])) ++i;
      if (i > start) out.push_back(v.substr(start, i - start));
    }
    return out;
  };
  const auto whole = words(name);
  for (auto w : words(laid))
    if (std::none_of(whole.begin(), whole.end(), [&](std::string_view n) { return n.find(w) != std::string_view::npos; }))
      return false;
  return true;
}

std::string clip_flow(const Flow& f, std::uint64_t n) {
  std::string_view v = f.text;
  while (!v.empty()) {
    const std::size_t k = v.size() - 1;
    const char c = v[k];
    if (c == ' ' || c == '\n' || c == '\t') v.remove_suffix(1);
    else break;
  }
  // Leading line breaks, and the kept spaces of a blank first line.
  const std::size_t lf = v.find_first_not_of(" \t\n");
  if (lf != std::string_view::npos) {
    const std::size_t last_break = v.rfind('\n', lf);
    if (last_break != std::string_view::npos) v.remove_prefix(last_break + 1);
  } else {
    v = {};
  }
  return clip_collapsed(std::string(v), count_scalars(v), n);
}

std::string clip_text(std::string_view text, std::uint64_t n) {
  Collapser c(n > SIZE_MAX - 1 ? SIZE_MAX - 1 : static_cast<std::size_t>(n));
  c.add(text);
  std::size_t scalars = c.scalars();
  return clip_collapsed(c.take(), scalars, n);
}

std::optional<double> try_parse_css_px(std::string_view s) {
  while (s.ends_with("px")) s.remove_suffix(2);
  return parse_float_text(trim_unicode_space(s));
}

namespace {

// The words of a computed value, split at spaces and commas.
std::vector<std::string_view> css_words(std::string_view rest) {
  std::vector<std::string_view> out;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(", ");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(", "), rest.size());
    out.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return out;
}

// The arguments of a computed shape such as "circle(0px at 50% 50%)" or
// "inset(50% 0px round 4px) border-box", split at spaces and commas; none
// when `v` is not that shape, or when an argument is a function of its own
// (a calc() the style keeps), which is not worked out here.
std::optional<std::vector<std::string_view>> shape_args(std::string_view v, std::string_view shape) {
  if (!v.starts_with(shape) || v.size() <= shape.size() || v[shape.size()] != '(') return std::nullopt;
  const std::size_t close = v.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = v.substr(shape.size() + 1, close - shape.size() - 1);
  if (rest.find('(') != std::string_view::npos) return std::nullopt;
  return css_words(rest);
}

// A length in CSS pixels, or a percentage of `whole` where the value may be
// one; none for anything else (a keyword).
std::optional<double> css_length(std::string_view v, std::optional<double> whole = std::nullopt) {
  if (whole && v.ends_with('%')) {
    const auto share = parse_float_text(v.substr(0, v.size() - 1));
    return share ? std::optional<double>(*share / 100 * *whole) : std::nullopt;
  }
  if (!v.ends_with("px")) return std::nullopt;
  return parse_float_text(v.substr(0, v.size() - 2));
}

struct Point {
  double x, y;
};

// Whether an outline through these points encloses nothing: fewer than
// three, or all on one line (a polygon whose sides cancel out, as a bow tie,
// still shows its two halves).
bool encloses_nothing(const std::vector<Point>& points) {
  if (points.size() < 3) return true;
  const Point& o = points.front();
  const Point* far = &o;
  double reach = 0;
  for (const Point& p : points)
    if (const double d = (p.x - o.x) * (p.x - o.x) + (p.y - o.y) * (p.y - o.y); d > reach) reach = d, far = &p;
  if (reach == 0) return true;
  // Off the line by less than this many CSS pixels shows nothing.
  constexpr double kThinnest = 1e-3;
  const double dx = far->x - o.x, dy = far->y - o.y, length = std::sqrt(reach);
  return std::ranges::all_of(points, [&](const Point& p) {
    return std::abs(dx * (p.y - o.y) - dy * (p.x - o.x)) / length < kThinnest;
  });
}

// inset(top right bottom left), the sides given as a margin's are, up to
// its corners' "round".
bool inset_closes(const std::vector<std::string_view>& args, double w, double h) {
  const auto round = std::ranges::find(args, std::string_view("round"));
  const std::vector<std::string_view> v(args.begin(), round);
  if (v.empty() || v.size() > 4) return false;
  const std::string_view top = v[0], right = v.size() > 1 ? v[1] : top, bottom = v.size() > 2 ? v[2] : top,
                         left = v.size() > 3 ? v[3] : right;
  const auto t = css_length(top, h), r = css_length(right, w), b = css_length(bottom, h), l = css_length(left, w);
  return t && r && b && l && (*t + *b >= h || *l + *r >= w);
}

// circle(radius at x y): a percentage of the radius is one of the box's
// diagonal over the square root of two. Without a radius (the closest side)
// it is taken to leave something.
bool circle_closes(const std::vector<std::string_view>& args, double w, double h) {
  if (args.empty() || args[0] == "at") return false;
  const auto r = css_length(args[0], std::hypot(w, h) / std::sqrt(2.0));
  return r && *r <= 0;
}

// ellipse(rx ry at x y): either radius at 0 leaves nothing.
bool ellipse_closes(const std::vector<std::string_view>& args, double w, double h) {
  if (args.size() < 2 || args[0] == "at" || args[1] == "at") return false;
  const auto rx = css_length(args[0], w), ry = css_length(args[1], h);
  return (rx && *rx <= 0) || (ry && *ry <= 0);
}

// polygon(fill-rule, x y, x y, ...).
bool polygon_closes(std::vector<std::string_view> args, double w, double h) {
  if (!args.empty() && (args[0] == "nonzero" || args[0] == "evenodd")) args.erase(args.begin());
  if (args.size() % 2) return false;
  std::vector<Point> points;
  for (std::size_t k = 0; k < args.size(); k += 2) {
    const auto x = css_length(args[k], w), y = css_length(args[k + 1], h);
    if (!x || !y) return false;
    points.push_back({*x, *y});
  }
  return encloses_nothing(points);
}

// path(fill-rule, "M 0 0 L 10 0 Z"), as the style writes it: absolute
// commands, every number on its own. A curve stays inside the outline of its
// control points, so those count as points of the outline; an arc bulges
// beyond its points and is taken to leave something.
bool path_closes(std::string_view v) {
  const std::size_t open = v.find('"'), close = v.rfind('"');
  if (!v.starts_with("path(") || open == std::string_view::npos || close <= open) return false;
  std::string_view rest = v.substr(open + 1, close - open - 1);
  const std::vector<std::string_view> words = css_words(rest);
  std::vector<Point> points;
  Point at{0, 0};
  char command = 0;
  auto is_command = [](std::string_view w) { return w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0])); };
  // Every turn takes a word or gives up: what cannot be read ends the read.
  for (std::size_t k = 0; k < words.size();) {
    if (is_command(words[k])) command = words[k++][0];
    std::size_t numbers = 0;
    switch (command) {
      case 'Z':
        // Nothing follows a close but the next command.
        if (k < words.size() && !is_command(words[k])) return false;
        continue;
      case 'M': case 'L': case 'T': numbers = 2; break;
      case 'H': case 'V': numbers = 1; break;
      case 'S': case 'Q': numbers = 4; break;
      case 'C': numbers = 6; break;
      default: return false;  // an arc, a relative command, or no command
    }
    if (k + numbers > words.size()) return false;
    for (std::size_t j = 0; j < numbers; ++j) {
      const auto n = parse_float_text(words[k + j]);
      if (!n) return false;
      if (command == 'H') at.x = *n;
      else if (command == 'V') at.y = *n;
      else if (j % 2 == 0) at.x = *n;
      else at.y = *n;
      if (command == 'H' || command == 'V' || j % 2 == 1) points.push_back(at);
    }
    k += numbers;
  }
  return encloses_nothing(points);
}

}  // namespace

bool clip_leaves_nothing(std::string_view clip, std::string_view clip_path, bool absolutely_positioned, double w,
                         double h) {
  // rect(top, right, bottom, left), offsets from the box's top left corner;
  // `auto` is the box's own edge.
  if (const auto r = absolutely_positioned ? shape_args(clip, "rect") : std::nullopt; r && r->size() == 4) {
    const double box_edge[4] = {0, w, h, 0};
    std::optional<double> side[4];
    for (std::size_t k = 0; k < 4; ++k) side[k] = (*r)[k] == "auto" ? box_edge[k] : css_length((*r)[k]);
    if (side[0] && side[1] && side[2] && side[3] && (*side[1] <= *side[3] || *side[2] <= *side[0])) return true;
  }
  // Percentages are read against the border box, which a shape cuts from
  // unless another box is named after it.
  if (const auto a = shape_args(clip_path, "inset")) return inset_closes(*a, w, h);
  if (const auto a = shape_args(clip_path, "circle")) return circle_closes(*a, w, h);
  if (const auto a = shape_args(clip_path, "ellipse")) return ellipse_closes(*a, w, h);
  if (const auto a = shape_args(clip_path, "polygon")) return polygon_closes(*a, w, h);
  return path_closes(clip_path);
}

bool is_inline_tag(std::string_view t) {
  switch (t.size()) {
    case 1: return t == "b" || t == "i" || t == "u";
    case 2: return t == "em";
    case 3: return t == "sub" || t == "sup" || t == "wbr";
    case 4: return t == "span" || t == "code" || t == "mark" || t == "abbr" || t == "time" || t == "data";
    case 5: return t == "small";
    case 6: return t == "strong";
    default: return false;
  }
}

bool takes_press_as_one(std::string_view role) {
  static constexpr std::string_view kRoles[] = {"button", "link", "checkbox", "radio", "switch", "tab", "menuitem",
                                                "menuitemcheckbox", "menuitemradio", "option", "treeitem",
                                                "togglebutton", "disclosuretriangle"};
  return std::ranges::find(kRoles, role) != std::end(kRoles);
}

}  // namespace an::tree
