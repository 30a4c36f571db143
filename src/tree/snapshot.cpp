/*
 * Turns DevTools replies into native tables: DOM snapshot replies into per-document column arrays,
 * accessibility-tree replies into a map keyed by backend node id, and single string members of a
 * result. Parsing uses simdjson's on-demand API over the reply buffer, which is padded in place
 * first. The texts kept in Snapshot and AxMap are string_views obtained from the parser, so they
 * last only until the reader parses again. Wrong types leave -1, zero or empty slots, while broken
 * JSON and undecodable strings are tracked in a ReadState. When strings are the only fault, the
 * reply's lone surrogates are repaired and it is read once more.
 */
#include "tree/snapshot.hpp"
#include "lib/unicode.hpp"

#include <algorithm>
#include <limits>

namespace an::tree {

namespace od = simdjson::ondemand;

namespace {

using simdjson::SUCCESS;

// A negative value, a value beyond int32 and the -1 that read_int gives for a non-integer all
// become -1, the tables' mark for none: 3000000000 gives -1.
constexpr std::int32_t narrow_index(std::int64_t v) {
  return v >= 0 && v <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(v) : -1;
}

// Whether a string failed to decode somewhere in the reply.
struct ReadState {
  // Set for an invalid string escape or invalid UTF-8; such a reply may be repaired and read
  // again.
  bool bad_string = false;
  bool broken = false;  // the JSON itself is not well formed
};

void note(ReadState& st, simdjson::error_code e) {
  // Type and number errors are tolerated, since the slot just stays empty; string errors mark
  // bad_string, and any other error marks the JSON broken.
  if (e == simdjson::STRING_ERROR || e == simdjson::UTF8_ERROR) st.bad_string = true;
  else if (e != simdjson::INCORRECT_TYPE && e != simdjson::NUMBER_ERROR && e != simdjson::NUMBER_OUT_OF_RANGE && e != SUCCESS)
    st.broken = true;
}

std::int64_t read_int(od::value& v) {
  std::int64_t x;
  // -1 stands for any value that is not an int64.
  if (v.get_int64().get(x) != SUCCESS) return -1;
  return x;
}

template <class T, class Conv>
void read_int_array(od::value& v, std::vector<T>& out, ReadState& st, Conv conv) {
  od::array arr;
  // A value that is not an array leaves out untouched.
  if (v.get_array().get(arr) != SUCCESS) return;
  for (auto item : arr) {
    od::value e;
    if (auto err = item.get(e); err != SUCCESS) {
      note(st, err);
      // An element error stops the array and keeps what was read so far.
      break;
    }
    // An element that is not an integer still takes a slot, so positions stay aligned with node
    // indices.
    out.push_back(conv(read_int(e)));
  }
}

void read_index_array(od::value& v, std::vector<std::int32_t>& out, ReadState& st) {
  read_int_array(v, out, st, narrow_index);
}

// {index: [...], value: [...]} pairs, or just the index list.
void read_rare(od::value& v, std::vector<std::int32_t>* index, std::vector<std::int32_t>* value, ReadState& st) {
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return;
  for (auto field : obj) {
    od::field f;
    if (auto err = std::move(field).get(f); err != SUCCESS) {
      note(st, err);
      break;
    }
    auto key = f.key();
    // A key is read only when its output is given: the flag lists pass null for value.
    if (index && key == "index") read_index_array(f.value(), *index, st);
    else if (value && key == "value") read_index_array(f.value(), *value, st);
  }
}

void read_rows(od::value& v, std::vector<std::uint32_t>& begin, std::vector<std::int32_t>& flat, ReadState& st) {
  od::array rows;
  // When v is no array, nothing is pushed, not even the closing offset; callers handle an empty
  // begin.
  if (v.get_array().get(rows) != SUCCESS) return;
  for (auto row : rows) {
    od::value r;
    if (auto err = row.get(r); err != SUCCESS) {
      note(st, err);
      break;
    }
    // begin holds each row's start in flat plus one closing end: rows [[1,2],[3]] give begin
    // {0,2,3} and flat {1,2,3}.
    begin.push_back(static_cast<std::uint32_t>(flat.size()));
    read_index_array(r, flat, st);
  }
  begin.push_back(static_cast<std::uint32_t>(flat.size()));
}

void read_nodes(od::value& v, SnapshotDocument& d, ReadState& st) {
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return;
  // Sparse lists are gathered first and spread into per-node arrays once the node count is known.
  std::vector<std::int32_t> clickable, checked, selected, cdi_index, cdi_value, iv_index, iv_value;
  std::vector<std::uint32_t> attr_rows;
  for (auto field : obj) {
    od::field f;
    if (auto err = std::move(field).get(f); err != SUCCESS) {
      note(st, err);
      break;
    }
    auto key = f.key();
    if (key == "parentIndex") read_index_array(f.value(), d.parent, st);
    else if (key == "nodeType") read_index_array(f.value(), d.node_type, st);
    else if (key == "nodeName") read_index_array(f.value(), d.node_name, st);
    else if (key == "backendNodeId") read_int_array(f.value(), d.backend, st, [](std::int64_t x) { return x; });
    else if (key == "attributes") read_rows(f.value(), attr_rows, d.attrs, st);
    else if (key == "isClickable") read_rare(f.value(), &clickable, nullptr, st);
    else if (key == "inputChecked") read_rare(f.value(), &checked, nullptr, st);
    else if (key == "contentDocumentIndex") read_rare(f.value(), &cdi_index, &cdi_value, st);
    else if (key == "inputValue" || key == "textValue") read_rare(f.value(), &iv_index, &iv_value, st);
    else if (key == "optionSelected") read_rare(f.value(), &selected, nullptr, st);
    else if (key == "nodeValue") read_index_array(f.value(), d.node_value, st);
  }
  // The node count is the longest of the four main columns, and shorter columns are padded with
  // -1, so a node missing from one column reads as none there. A count beyond int32 empties the
  // document.
  std::size_t n = std::max({d.parent.size(), d.node_type.size(), d.node_name.size(), d.backend.size()});
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) n = 0;
  d.node_count = static_cast<std::int32_t>(n);
  d.parent.resize(n, -1);
  d.node_type.resize(n, -1);
  d.node_name.resize(n, -1);
  d.backend.resize(n, -1);
  // node_value does not count towards n; it is cut or padded to n like the others.
  d.node_value.resize(n, -1);
  // Attribute rows beyond the node count are ignored; missing rows are empty.
  if (attr_rows.empty()) attr_rows.push_back(0);
  d.attr_begin.assign(n + 1, 0);
  // Rows past the last given one reuse the closing offset, so they are empty: begin {0,2,3} with
  // n=4 gives attr_begin {0,2,3,3,3}. Rows beyond n are never copied.
  const std::size_t have = attr_rows.size() - 1;
  for (std::size_t i = 0; i <= n; ++i) d.attr_begin[i] = attr_rows[std::min(i, have)];
  d.clickable.assign(n, 0);
  d.checked.assign(n, 0);
  d.option_selected.assign(n, 0);
  // Indices outside the node range are skipped in each flag list.
  for (auto [list, flag] : {std::pair{&clickable, &d.clickable}, {&checked, &d.checked}, {&selected, &d.option_selected}})
    for (auto i : *list)
      if (i >= 0 && static_cast<std::size_t>(i) < n) (*flag)[static_cast<std::size_t>(i)] = 1;
  d.content_document.assign(n, -1);
  d.input_value.assign(n, -1);
  // Index and value lists are paired by position up to the shorter one; entries in the longer
  // list's tail are dropped.
  for (std::size_t k = 0; k < std::min(cdi_index.size(), cdi_value.size()); ++k)
    if (cdi_index[k] >= 0 && static_cast<std::size_t>(cdi_index[k]) < n)
      d.content_document[static_cast<std::size_t>(cdi_index[k])] = cdi_value[k];
  for (std::size_t k = 0; k < std::min(iv_index.size(), iv_value.size()); ++k)
    if (iv_index[k] >= 0 && static_cast<std::size_t>(iv_index[k]) < n)
      d.input_value[static_cast<std::size_t>(iv_index[k])] = iv_value[k];
}

void read_layout(od::value& v, SnapshotDocument& d, ReadState& st) {
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return;
  std::vector<std::uint32_t> style_rows;
  std::vector<std::int32_t> style_flat;
  for (auto field : obj) {
    od::field f;
    if (auto err = std::move(field).get(f); err != SUCCESS) {
      note(st, err);
      break;
    }
    auto key = f.key();
    if (key == "nodeIndex") read_index_array(f.value(), d.layout_node, st);
    else if (key == "styles") read_rows(f.value(), style_rows, style_flat, st);
    else if (key == "text") read_index_array(f.value(), d.layout_text, st);
    else if (key == "paintOrders") read_int_array(f.value(), d.paint_order, st, [](std::int64_t x) { return x; });
    else if (key == "bounds") {
      od::array rows;
      // A bounds value that is not an array is skipped along with its rows.
      if (f.value().get_array().get(rows) != SUCCESS) continue;
      for (auto row : rows) {
        od::value r;
        if (auto err = row.get(r); err != SUCCESS) {
          note(st, err);
          break;
        }
        // Each bounds row yields exactly four numbers: missing ones stay 0, extra ones are
        // skipped, and a row that is no array is all zeros, so [10,20,30] gives {10,20,30,0}.
        double box[4] = {0, 0, 0, 0};
        od::array nums;
        if (r.get_array().get(nums) == SUCCESS) {
          int k = 0;
          for (auto num : nums) {
            od::value e;
            if (auto err = num.get(e); err != SUCCESS) {
              note(st, err);
              break;
            }
            double x;
            if (k < 4 && e.get_double().get(x) == SUCCESS) box[k] = x;
            ++k;
          }
        }
        d.bounds.insert(d.bounds.end(), box, box + 4);
      }
    }
  }
  // The layout count is the length of nodeIndex; every other layout column is cut or padded to it,
  // bounds to four per entry.
  const std::size_t n = d.layout_node.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                            ? 0
                            : d.layout_node.size();
  d.layout_count = static_cast<std::int32_t>(n);
  d.layout_node.resize(n);
  d.bounds.resize(n * 4, 0.0);
  d.layout_text.resize(n, -1);
  // paint_order stays empty when the reply had none, so an empty vector means no paint orders were
  // sent.
  if (!d.paint_order.empty()) d.paint_order.resize(n, 0);
  d.styles.assign(n * kStyleCount, -1);
  if (!style_rows.empty()) {
    // Styles are copied into kStyleCount fixed slots per layout entry: a longer row is cut, and a
    // shorter or missing row leaves -1 in the remaining slots.
    const std::size_t rows = std::min(n, style_rows.size() - 1);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t b = style_rows[i], e = std::min<std::size_t>(style_rows[i + 1], b + kStyleCount);
      std::copy(style_flat.begin() + static_cast<std::ptrdiff_t>(b), style_flat.begin() + static_cast<std::ptrdiff_t>(e),
                d.styles.begin() + static_cast<std::ptrdiff_t>(i * kStyleCount));
    }
  }
}

double read_number(od::value& v) {
  double x;
  // A value that is not a number gives 0.
  return v.get_double().get(x) == SUCCESS ? x : 0.0;
}

void read_document(od::value& v, SnapshotDocument& d, ReadState& st) {
  od::object obj;
  if (v.get_object().get(obj) != SUCCESS) return;
  for (auto field : obj) {
    od::field f;
    if (auto err = std::move(field).get(f); err != SUCCESS) {
      note(st, err);
      break;
    }
    auto key = f.key();
    if (key == "nodes") read_nodes(f.value(), d, st);
    else if (key == "layout") read_layout(f.value(), d, st);
    else if (key == "scrollOffsetX") d.scroll_x = read_number(f.value());
    else if (key == "scrollOffsetY") d.scroll_y = read_number(f.value());
    else if (key == "frameId") d.frame_id = narrow_index(read_int(f.value()));
  }
  // attr_begin still gets one entry without a nodes object, matching the count + 1 entries
  // read_nodes gives it.
  if (d.attr_begin.empty()) {  // no nodes object at all
    d.attr_begin.assign(1, 0);
  }
}

// Calls fn(result_object_value) for the `result` member of a reply.
template <class Fn>
bool with_result(od::parser& parser, std::string& reply, ReadState& st, Fn fn) {
  // The parser reads past the end of the text, so the reply is padded in place, and the view is
  // given the capacity that holds that padding.
  ensure_padding(reply);
  simdjson::padded_string_view view(reply.data(), reply.size(), reply.capacity());
  od::document doc;
  if (parser.iterate(view).get(doc) != SUCCESS) {
    st.broken = true;
    return false;
  }
  od::object root;
  if (auto err = doc.get_object().get(root); err != SUCCESS) {
    note(st, err);
    // A root that is not an object counts as a broken reply, not a tolerated type error.
    if (err == simdjson::INCORRECT_TYPE) st.broken = true;
    return false;
  }
  for (auto field : root) {
    od::field f;
    if (auto err = std::move(field).get(f); err != SUCCESS) {
      note(st, err);
      break;
    }
    // Only the first result member is handed to fn; the rest of the root is not read.
    if (f.key() == "result") {
      fn(f.value());
      break;
    }
  }
  // True only when neither the JSON nor any string failed; callers tell the two cases apart
  // through st.
  return !st.broken && !st.bad_string;
}

bool read_snapshot_once(od::parser& parser, std::string& reply, Snapshot& out, ReadState& st) {
  // out is reset first, so a second read never adds to what a first, partial read left.
  out = Snapshot();
  return with_result(parser, reply, st, [&](od::value& result) {
    od::object obj;
    if (result.get_object().get(obj) != SUCCESS) return;
    for (auto field : obj) {
      od::field f;
      if (auto err = std::move(field).get(f); err != SUCCESS) {
        note(st, err);
        break;
      }
      auto key = f.key();
      if (key == "documents") {
        od::array docs;
        if (f.value().get_array().get(docs) != SUCCESS) continue;
        for (auto item : docs) {
          od::value dv;
          if (auto err = item.get(dv); err != SUCCESS) {
            note(st, err);
            break;
          }
          // A slot is added even when its value is not an object, so document positions stay
          // aligned.
          out.documents.emplace_back();
          read_document(dv, out.documents.back(), st);
        }
      } else if (key == "strings") {
        od::array strs;
        if (f.value().get_array().get(strs) != SUCCESS) continue;
        for (auto item : strs) {
          od::value sv;
          if (auto err = item.get(sv); err != SUCCESS) {
            note(st, err);
            break;
          }
          std::string_view s;
          auto err = sv.get_string().get(s);
          if (err != SUCCESS) note(st, err);
          // A string that fails to decode still takes its slot, empty with string_ok false, so
          // string indices stay aligned.
          out.strings.push_back(err == SUCCESS ? s : std::string_view());
          out.string_ok.push_back(err == SUCCESS);
        }
      }
    }
  });
}

// The `value` member of an accessibility value object ({"type", "value"}):
// absent (or null), a boolean, a text, or anything else (a number kept).
struct AxValue {
  // kOther covers numbers, arrays, objects and strings that failed to decode; only kText carries
  // text.
  enum Kind : std::uint8_t { kAbsent, kBool, kText, kOther } kind = kAbsent;
  bool boolean = false;
  std::string_view text;
  std::optional<double> number;
};

AxValue read_ax_value(od::value v, ReadState& st) {
  AxValue out;
  od::object o;
  if (v.get_object().get(o) != SUCCESS) return out;
  for (auto of : o) {
    od::field h;
    if (auto err = std::move(of).get(h); err != SUCCESS) {
      note(st, err);
      break;
    }
    if (h.key() != "value") continue;
    od::value x = h.value();
    od::json_type t;
    if (x.type().get(t) != SUCCESS) continue;
    if (t == od::json_type::boolean) {
      out.kind = AxValue::kBool;
      if (x.get_bool().get(out.boolean) != SUCCESS) out.boolean = false;
    } else if (t == od::json_type::string) {
      auto err = x.get_string().get(out.text);
      // A string that fails to decode counts as kOther, so its text stays empty.
      out.kind = err == SUCCESS ? AxValue::kText : AxValue::kOther;
      if (err != SUCCESS) note(st, err);
    } else if (t != od::json_type::null) {
      out.kind = AxValue::kOther;
      double d;
      // Only a real number sets number; any other kOther value leaves it empty.
      if (t == od::json_type::number && x.get_double().get(d) == SUCCESS) out.number = d;
    }
  }
  return out;
}

bool read_ax_once(od::parser& parser, std::string& reply, AxMap& out, ReadState& st) {
  // Reset first, so a second read starts from an empty map.
  out = AxMap();
  bool ok = with_result(parser, reply, st, [&](od::value& result) {
    od::object obj;
    if (result.get_object().get(obj) != SUCCESS) return;
    for (auto field : obj) {
      od::field f;
      if (auto err = std::move(field).get(f); err != SUCCESS) {
        note(st, err);
        break;
      }
      if (f.key() != "nodes") continue;
      od::array nodes;
      if (f.value().get_array().get(nodes) != SUCCESS) continue;
      for (auto item : nodes) {
        od::value nv;
        if (auto err = item.get(nv); err != SUCCESS) {
          note(st, err);
          break;
        }
        od::object node;
        if (nv.get_object().get(node) != SUCCESS) continue;
        AxInfo info;
        std::int64_t id = 0;
        // A node without an integer backendDOMNodeId is read but not added to the map.
        bool has_id = false;
        for (auto nf : node) {
          od::field g;
          if (auto err = std::move(nf).get(g); err != SUCCESS) {
            note(st, err);
            break;
          }
          auto key = g.key();
          if (key == "backendDOMNodeId") {
            has_id = g.value().get_int64().get(id) == SUCCESS;
          } else if (key == "ignored") {
            bool b;
            if (g.value().get_bool().get(b) == SUCCESS) info.ignored = b;
          } else if (key == "value") {
            const AxValue v = read_ax_value(g.value(), st);
            // The value's text and its number are both kept, and at most one of them is set.
            info.value = v.text;
            info.value_number = v.number;
          } else if (key == "role" || key == "name") {
            (key == "role" ? info.role : info.name) = read_ax_value(g.value(), st).text;
          } else if (key == "properties") {
            od::array props;
            if (g.value().get_array().get(props) != SUCCESS) continue;
            for (auto pi : props) {
              od::value pv;
              if (auto err = pi.get(pv); err != SUCCESS) {
                note(st, err);
                break;
              }
              od::object p;
              if (pv.get_object().get(p) != SUCCESS) continue;
              std::string_view pname;
              bool have_name = false;
              AxValue v;
              for (auto pf : p) {
                od::field q;
                if (auto err = std::move(pf).get(q); err != SUCCESS) {
                  note(st, err);
                  break;
                }
                auto qk = q.key();
                if (qk == "name") have_name = q.value().get_string().get(pname) == SUCCESS;
                else if (qk == "value") v = read_ax_value(q.value(), st);
              }
              // A property without a string name is skipped.
              if (!have_name) continue;
              // A property counts as true for the boolean true or the text "true"; every other
              // value counts as false.
              const bool truthy =
                  (v.kind == AxValue::kBool && v.boolean) || (v.kind == AxValue::kText && v.text == "true");
              if (pname == "focusable") info.focusable = truthy;
              else if (pname == "disabled") info.disabled = truthy;
              else if (pname == "checked") info.checked = truthy;
              else if (pname == "expanded") info.expanded = truthy ? 1 : 0;
              else if (pname == "readonly") info.readonly = truthy;
              else if (pname == "valuetext") info.value_text = v.text;
              // Chromium names the kind of editing ("plaintext", "richtext").
              else if (pname == "editable")
                info.editable = (v.kind == AxValue::kBool && v.boolean) ||
                                (v.kind == AxValue::kText && !v.text.empty() && v.text != "false");
            }
          }
        }
        if (has_id) out.add(id, info);
      }
    }
  });
  // finish runs even after a failed read, so whatever was added can still be looked up.
  out.finish();
  return ok;
}

}  // namespace

void ensure_padding(std::string& s) {
  // Reserves only when the capacity falls short of the needed padding.
  if (s.capacity() < s.size() + simdjson::SIMDJSON_PADDING) s.reserve(s.size() + simdjson::SIMDJSON_PADDING);
}

// Entries are appended, duplicates included; find resolves them.
void AxMap::add(std::int64_t id, const AxInfo& info) {
  ids_.push_back(id);
  infos_.push_back(info);
}

void AxMap::finish() {
  direct_.clear();
  order_.clear();
  std::int64_t max_id = -1;
  bool negative = false;
  for (auto id : ids_) {
    max_id = std::max(max_id, id);
    negative |= id < 0;
  }
  // Ids that are dense get a direct table from id to entry. Dense means none negative and the
  // largest below 4 × count + 65536, so 1000 nodes with ids up to 60000 qualify, since 60000 <
  // 69536.
  if (!negative && max_id >= 0 && static_cast<std::uint64_t>(max_id) < 4 * ids_.size() + 65536) {
    direct_.assign(static_cast<std::size_t>(max_id) + 1, -1);
    // Later duplicates overwrite earlier ones in the table.
    for (std::size_t k = 0; k < ids_.size(); ++k) direct_[static_cast<std::size_t>(ids_[k])] = static_cast<std::int32_t>(k);
    sorted_ = false;
    return;
  }
  // Otherwise the entries are sorted by id, stably, so equal ids keep their insertion order for
  // find.
  order_.resize(ids_.size());
  for (std::uint32_t k = 0; k < order_.size(); ++k) order_[k] = k;
  std::stable_sort(order_.begin(), order_.end(), [&](auto a, auto b) { return ids_[a] < ids_[b]; });
  sorted_ = true;
}

const AxInfo* AxMap::find(std::int64_t id) const {
  if (!direct_.empty()) {
    if (id < 0 || static_cast<std::uint64_t>(id) >= direct_.size()) return nullptr;
    auto k = direct_[static_cast<std::size_t>(id)];
    return k < 0 ? nullptr : &infos_[static_cast<std::size_t>(k)];
  }
  // Before finish neither index exists, and nothing is found.
  if (!sorted_) return nullptr;
  // The last of equal ids wins, as later entries replace earlier ones.
  auto it = std::upper_bound(order_.begin(), order_.end(), id, [&](std::int64_t v, std::uint32_t k) { return v < ids_[k]; });
  if (it == order_.begin() || ids_[*(it - 1)] != id) return nullptr;
  return &infos_[*(it - 1)];
}

ReplyReader::ReplyReader() = default;
ReplyReader::~ReplyReader() = default;

bool ReplyReader::read_snapshot(std::string& reply, Snapshot& out) {
  ReadState st;
  if (read_snapshot_once(parser_, reply, out, st)) return true;
  // When undecodable strings are the only fault, the lone surrogates are repaired in place and the
  // reply is read again with a fresh state.
  if (st.bad_string && !st.broken && repair_lone_surrogates(reply)) {
    ReadState again;
    return read_snapshot_once(parser_, reply, out, again);
  }
  // With no repair possible, bad strings alone still count as success, with those strings empty;
  // only broken JSON fails.
  return !st.broken;
}

bool ReplyReader::read_result_string(std::string& reply, std::string_view key, std::string_view& out) {
  out = {};
  ReadState st;
  with_result(parser_, reply, st, [&](od::value& result) {
    od::object obj;
    if (result.get_object().get(obj) != SUCCESS) return;
    for (auto field : obj) {
      od::field f;
      if (auto err = std::move(field).get(f); err != SUCCESS) {
        note(st, err);
        break;
      }
      if (f.key() != key) continue;
      std::string_view v;
      // A value that is not a string leaves out empty; only the first matching key is read.
      if (f.value().get_string().get(v) == SUCCESS) out = v;
      break;
    }
  });
  // Bad strings do not fail this read, and no repair is tried.
  return !st.broken;
}

bool ReplyReader::read_ax_tree(std::string& reply, AxMap& out) {
  ReadState st;
  if (read_ax_once(parser_, reply, out, st)) return true;
  if (st.bad_string && !st.broken && repair_lone_surrogates(reply)) {
    ReadState again;
    return read_ax_once(parser_, reply, out, again);
  }
  return !st.broken;
}

}  // namespace an::tree
