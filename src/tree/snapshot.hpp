// A DOM snapshot and an accessibility tree read straight from the reply bytes
// into typed columns. Strings stay in the parser's buffer and are referenced
// by view; malformed parts read as empty, -1 or 0 and never fail the read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace an::tree {

// Number of computed styles a snapshot is asked for, in this order.
inline constexpr int kStyleCount = 14;
enum Style {
  kCursor, kPointerEvents, kVisibility, kOpacity, kBorderLeft, kBorderTop, kOverflowX, kOverflowY, kPosition,
  kWhiteSpace, kClip, kClipPath, kDisplay, kTextSecurity
};
inline constexpr const char* kStyleNames[kStyleCount] = {
    "cursor", "pointer-events", "visibility", "opacity",
    "border-left-width", "border-top-width", "overflow-x", "overflow-y", "position", "white-space",
    "clip", "clip-path", "display", "-webkit-text-security"};

struct SnapshotDocument {
  std::int32_t node_count = 0;
  std::vector<std::int32_t> parent, node_type, node_name;
  std::vector<std::int64_t> backend;
  std::vector<std::uint32_t> attr_begin;  // node_count + 1 offsets into attrs
  std::vector<std::int32_t> attrs;
  std::vector<std::uint8_t> clickable, checked, option_selected;  // per node
  // input_value: an input's or a textarea's current text; node_value: the
  // DOM value (a text node's text), read for the options a closed select
  // keeps out of layout.
  std::vector<std::int32_t> content_document, input_value, node_value;  // per node, -1 when none

  std::int32_t layout_count = 0;
  std::vector<std::int32_t> layout_node;
  std::vector<double> bounds;  // 4 per layout entry
  std::vector<std::int32_t> styles;  // kStyleCount per layout entry, -1 when absent
  std::vector<std::int64_t> paint_order;  // empty when the reply has none
  std::vector<std::int32_t> layout_text;  // -1 when absent

  double scroll_x = 0, scroll_y = 0;
  std::int32_t frame_id = -1;  // string index of the document's frame id
};

struct Snapshot {
  std::vector<std::string_view> strings;  // views into the parser's buffer
  std::vector<std::uint8_t> string_ok;    // 0 where the entry was not a string
  std::vector<SnapshotDocument> documents;

  std::string_view string(std::int64_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < strings.size() ? strings[static_cast<std::size_t>(index)]
                                                                            : std::string_view();
  }
};

// Accessibility data of one DOM node.
struct AxInfo {
  std::string_view role, name;
  // The node's value, a text or a number, and the text a range widget
  // gives for its number; empty when none.
  std::string_view value, value_text;
  std::optional<double> value_number;
  bool ignored = false;
  bool focusable = false, disabled = false, checked = false, editable = false, readonly = false;
  std::uint8_t expanded = 2;  // 0 collapsed, 1 expanded, 2 no such property
};

// backendDOMNodeId -> accessibility data.
class AxMap {
 public:
  const AxInfo* find(std::int64_t backend_id) const;
  std::size_t size() const { return ids_.size(); }
  void add(std::int64_t id, const AxInfo& info);  // later entries replace earlier
  void finish();

 private:
  std::vector<std::int64_t> ids_;
  std::vector<AxInfo> infos_;
  std::vector<std::int32_t> direct_;  // index by id when the ids are dense
  bool sorted_ = false;
  std::vector<std::uint32_t> order_;
};

// Owns a parser and the bytes it read, so that the views stay valid.
class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  // Reads `result` of a DOMSnapshot.captureSnapshot reply. A reply that is
  // not JSON, or whose strings do not decode, gives false.
  bool read_snapshot(std::string& reply, Snapshot& out);
  // Reads `result.nodes` of an Accessibility.getFullAXTree reply.
  bool read_ax_tree(std::string& reply, AxMap& out);
  // The string `result.<key>` of a reply (a view into the parser), or an
  // empty view when the member is missing or not a string. False when the
  // reply is not JSON.
  bool read_result_string(std::string& reply, std::string_view key, std::string_view& out);

 private:
  simdjson::ondemand::parser parser_;
  std::string bytes_;
};


// Makes sure `s` has simdjson's padding behind its size.
void ensure_padding(std::string& s);

}  // namespace an::tree
