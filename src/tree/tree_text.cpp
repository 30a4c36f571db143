// The element tree text: one line a record, indented by its depth.
#include <optional>

#include <fmt/format.h>

#include "tree/page_text.hpp"
#include "tree/records.hpp"

namespace an::tree {

namespace {

// An attribute whose value the page wrote.
void page_attribute(std::string& head, std::string_view name, std::string_view value) {
  head += ' ';
  head += name;
  head += "=\"";
  append_page_text(head, value, true);
  head += '"';
}

// A control's tag and the attributes that say what it holds and its state.
void control_head(const ElementRecord& r, std::string& head) {
  head.clear();
  append_tag_name(head, r.tag);
  if (r.type) page_attribute(head, "type", *r.type);
  if (!r.role.empty() && r.role != r.tag) page_attribute(head, "role", r.role);
  if (r.href) page_attribute(head, "href", *r.href);
  if (r.value) page_attribute(head, "value", *r.value);
  if (r.checked) head += " checked";
  if (r.expanded == 0) head += " collapsed";
  else if (r.expanded == 1) head += " expanded";
  if (r.editable) head += " editable";
}

// A line of loose text. Text that keeps its leading spaces or its line
// breaks is set off, so that the spaces do not read as the tree's
// indentation.
std::string loose_text(const ElementRecord& r, std::string name) {
  if (r.name.starts_with(' ') || r.name.find('\n') != std::string::npos)
    return fmt::format("<text>{}</text>", name);
  return name;
}

// What a record's line says after its indentation; none when it writes
// no line.
std::optional<std::string> record_line(const ElementRecord& r, std::string& head) {
  // A blank line of pre-formatted text reads as one.
  if (r.kind == 't' && !r.id && r.name == "\n") return std::string();
  const std::string name = escape_page_text(r.name);
  if (name.empty() && !r.id && r.kind != 'd' && r.kind != 'l') return std::nullopt;
  auto tag = [&r] {
    std::string t;
    append_tag_name(t, r.tag);
    return t;
  };
  switch (r.kind) {
    case 'v':
      if (!r.id) return std::nullopt;
      return fmt::format("[{}] <page scrollable>the whole page</page>", *r.id);
    case 'a':
      if (!r.id) return loose_text(r, name);
      control_head(r, head);
      return r.name.empty() ? fmt::format("[{}] <{} />", *r.id, head)
                            : fmt::format("[{}] <{}>{}</{}>", *r.id, head, name, tag());
    case 'd':
      control_head(r, head);
      head += " disabled";
      return r.name.empty() ? fmt::format("<{} />", head) : fmt::format("<{}>{}</{}>", head, name, tag());
    case 'l':
      head.clear();
      append_tag_name(head, r.tag);
      if (!r.role.empty()) page_attribute(head, "role", r.role);
      return r.name.empty() ? fmt::format("<{}>", head) : fmt::format("<{}>{}</{}>", head, name, tag());
    case 't':
      if (r.id) return fmt::format("[{}] <text>{}</text>", *r.id, name);
      return loose_text(r, name);
    default:
      return name;
  }
}

// How deep each record's line is set: the number of its ancestor records
// that write a line. A record that writes none (a sentence whose first
// words are a link) sets nothing inside it deeper, or its content would
// read as part of the line before.
std::vector<std::int32_t> line_depths(const std::vector<ElementRecord>& records, const std::vector<std::uint8_t>& writes) {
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
      const auto up = static_cast<std::size_t>(p);
      if (depth[up] >= 0) {
        base = depth[up] + writes[up];
        break;
      }
      cur = up;
    }
    for (std::size_t j = chain.size(); j-- > 0;) {
      if (j + 1 < chain.size()) base += writes[chain[j + 1]];
      depth[chain[j]] = std::min<std::int32_t>(200, base);
    }
  }
  return depth;
}

}  // namespace

std::string write_tree_text(const std::vector<ElementRecord>& records) {
  const std::size_t n = records.size();
  std::vector<std::optional<std::string>> lines(n);
  std::vector<std::uint8_t> writes(n, 0);
  std::string head;
  for (std::size_t k = 0; k < n; ++k) {
    lines[k] = record_line(records[k], head);
    writes[k] = lines[k].has_value();
  }
  const std::vector<std::int32_t> depth = line_depths(records, writes);

  std::string out = "<element>";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0 && records[k].frame != records[k - 1].frame) out += "\n  <frame>";
    if (!lines[k]) continue;
    out += '\n';
    out.append(2 * static_cast<std::size_t>(depth[k] + 1), ' ');
    out += *lines[k];
  }
  out += "\n</element>";
  return out;
}

}  // namespace an::tree
