// The element tree text: one line a record, indented by its depth.
#include <fmt/format.h>

#include "tree/mapping.hpp"
#include "tree/records.hpp"

namespace an::tree {

namespace {

// A text as one tree line holds it: each kept line break written "\n", so
// that a record stays one line for the mapping's parser.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string_view one_line(std::string_view text, std::string& buf) {
  if (text.find('\n') == std::string_view::npos) return text;
  buf = one_line(text);
  return buf;
}

// A control's tag and the attributes that say what it holds and its state.
void control_head(const ElementRecord& r, std::string& head) {
  head = r.tag;
  if (r.type) fmt::format_to(std::back_inserter(head), " type=\"{}\"", *r.type);
  if (!r.role.empty() && r.role != r.tag) fmt::format_to(std::back_inserter(head), " role=\"{}\"", r.role);
  if (r.href) fmt::format_to(std::back_inserter(head), " href=\"{}\"", *r.href);
  if (r.value) {
    std::string buf;
    fmt::format_to(std::back_inserter(head), " value=\"{}\"", one_line(*r.value, buf));
  }
  if (r.checked) head += " checked";
  if (r.expanded == 0) head += " collapsed";
  else if (r.expanded == 1) head += " expanded";
  if (r.editable) head += " editable";
}

}  // namespace

std::string write_tree_text(const std::vector<ElementRecord>& records) {
  RecordIndex index(records);
  const std::size_t n = records.size();
  std::vector<std::int32_t> depth(n, -1);
  std::vector<std::size_t> chain;
  for (std::size_t k = 0; k < n; ++k) {
    if (depth[k] >= 0) continue;
    chain.clear();
    std::size_t cur = k;
    std::int32_t base = 0;
    while (true) {
      chain.push_back(cur);
      if (chain.size() >= 200) break;
      std::int64_t p = index.parent_of(records[cur]);
      if (p < 0) break;
      if (depth[static_cast<std::size_t>(p)] >= 0) {
        base = depth[static_cast<std::size_t>(p)] + 1;
        break;
      }
      cur = static_cast<std::size_t>(p);
    }
    for (std::size_t j = chain.size(); j-- > 0;)
      depth[chain[j]] = std::min<std::int32_t>(200, base + static_cast<std::int32_t>(chain.size() - 1 - j));
  }

  std::string out = "<element>";
  std::string head, name_buf;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& r = records[k];
    if (k > 0 && r.frame != records[k - 1].frame) out += "\n  <frame>";
    const std::string_view name = one_line(r.name, name_buf);
    std::string content;
    switch (r.kind) {
      case 'v':
        if (r.id) content = fmt::format("[{}] <page scrollable>the whole page</page>", *r.id);
        break;
      case 'a':
        if (r.id) {
          control_head(r, head);
          content = r.name.empty() ? fmt::format("[{}] <{} />", *r.id, head)
                                   : fmt::format("[{}] <{}>{}</{}>", *r.id, head, name, r.tag);
        } else {
          content = name;
        }
        break;
      case 'd':
        control_head(r, head);
        head += " disabled";
        content = r.name.empty() ? fmt::format("<{} />", head) : fmt::format("<{}>{}</{}>", head, name, r.tag);
        break;
      case 'l':
        head = r.role.empty() ? r.tag : fmt::format("{} role=\"{}\"", r.tag, r.role);
        content = r.name.empty() ? fmt::format("<{}>", head) : fmt::format("<{}>{}</{}>", head, name, r.tag);
        break;
      case 't':
        // Text that keeps its spaces and line breaks is set off, so that
        // its leading spaces do not read as the tree's indentation.
        if (r.id) content = fmt::format("[{}] <text>{}</text>", *r.id, name);
        else if (r.name.starts_with(' ') || name.size() != r.name.size()) content = fmt::format("<text>{}</text>", name);
        else content = name;
        break;
      default:
        content = name;
    }
    if (content.empty()) continue;
    out += '\n';
    out.append(2 * static_cast<std::size_t>(depth[k] + 1), ' ');
    // Page text that reads like a numbered line would become an entry of
    // the element mapping (or replace the real one of that number): it is
    // shown escaped.
    if (!r.id && content.starts_with('[') && is_numbered_tree_line(content)) out += '\\';
    out += content;
  }
  out += "\n</element>";
  return out;
}

}  // namespace an::tree
