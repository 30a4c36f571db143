// Builds DOMSnapshot and accessibility replies for the scanner tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "tree/snapshot.hpp"

namespace an::tree::testing {

// One DOM node as the builder records it. Its index in its document's vector is the index that
// other nodes use as parent.
struct Node {
  int parent = -1;
  int type = 1;  // 1 element, 3 text
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  // Only nodes with a box get a layout entry; without one, their styles, layout text and paint
  // order are not emitted.
  std::optional<std::array<double, 4>> box;  // layout bounds
  // A style position missing from the map takes default_style's value for that position.
  std::map<int, std::string> styles;          // style position -> value
  std::string text;                           // layout text
  long paint = 0;
  // When zero, result() uses index + 100 + document * 10000. For example, node 3 of document 1
  // gets 10103.
  long backend = 0;  // 0: index + 100
  bool clickable = false;
  bool selected = false;  // an option's selectedness
  bool checked = false;   // a check box's or radio button's state
  // When empty, a text node falls back to its layout text and an element emits -1.
  std::string value;      // DOM node value (a text node's text)
  std::optional<std::string> input;  // a field's current value
};

// Holds nodes per document and turns them into a DOMSnapshot-shaped reply, in which every string
// is replaced by its index into one shared string table.
class SnapBuilder {
 public:
  // Adds a node; returns its index in document `doc`.
  int add(Node n, int doc = 0) {
    // Documents can be first named in any order; skipped ones become empty documents in the reply.
    if (docs_.size() <= static_cast<size_t>(doc)) docs_.resize(static_cast<size_t>(doc) + 1);
    docs_[static_cast<size_t>(doc)].push_back(std::move(n));
    return static_cast<int>(docs_[static_cast<size_t>(doc)].size()) - 1;
  }
  int el(int parent, std::string tag, std::array<double, 4> box, int doc = 0) {
    Node n;
    n.parent = parent;
    n.name = std::move(tag);
    n.box = box;
    return add(std::move(n), doc);
  }
  int text(int parent, std::string t, std::array<double, 4> box, int doc = 0) {
    Node n;
    n.parent = parent;
    n.type = 3;
    n.name = "#text";
    n.text = std::move(t);
    n.box = box;
    return add(std::move(n), doc);
  }
  // There is no bounds check: i must be an index returned for the same doc.
  Node& node(int i, int doc = 0) { return docs_[static_cast<size_t>(doc)][static_cast<size_t>(i)]; }
  // Records that node `node` of `doc` holds document `content_doc`. These pairs are emitted as
  // that document's contentDocumentIndex.
  void content_document(int node, int content_doc, int doc = 0) { cdi_[doc].push_back({node, content_doc}); }
  void frame_id(int doc, std::string id) { frame_ids_[doc] = std::move(id); }

  Json result() {
    // The string table is rebuilt on every call, so indices from an earlier result are not reused.
    strings_.clear();
    index_.clear();
    Json documents = Json::array();
    for (size_t d = 0; d < docs_.size(); ++d) {
      Json parent = Json::array(), type = Json::array(), name = Json::array(), backend = Json::array(),
           attrs = Json::array(), clickable = Json::array(), selected = Json::array(), checked = Json::array(),
           value = Json::array(),
           input_index = Json::array(), input_value = Json::array();
      Json lnode = Json::array(), bounds = Json::array(), styles = Json::array(), text = Json::array(),
           paint = Json::array();
      const auto& nodes = docs_[d];
      for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        parent.push_back(n.parent);
        type.push_back(n.type);
        // Element names are uppercased; text nodes are always named "#text".
        name.push_back(intern(n.type == 3 ? "#text" : upper(n.name)));
        backend.push_back(n.backend ? n.backend : static_cast<long>(i) + 100 + static_cast<long>(d) * 10000);
        Json a = Json::array();
        for (auto& [k, v] : n.attrs) {
          a.push_back(intern(k));
          a.push_back(intern(v));
        }
        attrs.push_back(a);
        // These flags become sparse index lists: only the indices of nodes that have them.
        if (n.clickable) clickable.push_back(i);
        if (n.selected) selected.push_back(i);
        if (n.checked) checked.push_back(i);
        // The comma keeps the index list and the value list the same length and in the same order.
        if (n.input) input_index.push_back(i), input_value.push_back(intern(*n.input));
        value.push_back(n.value.empty() && n.type != 3 ? -1 : intern(n.value.empty() ? n.text : n.value));
        // The five layout arrays stay parallel, and nodeIndex maps each layout entry back to its
        // node.
        if (n.box) {
          lnode.push_back(i);
          bounds.push_back(Json::array({(*n.box)[0], (*n.box)[1], (*n.box)[2], (*n.box)[3]}));
          Json st = Json::array();
          // Each node's style row has kStyleCount entries in style-position order, so the reader
          // can index rows by position.
          for (int k = 0; k < kStyleCount; ++k) {
            auto it = n.styles.find(k);
            st.push_back(intern(it == n.styles.end() ? default_style(k) : it->second));
          }
          styles.push_back(st);
          // -1 marks a box that has no layout text.
          text.push_back(n.text.empty() ? -1 : intern(n.text));
          paint.push_back(n.paint);
        }
      }
      Json nodes_obj = {{"parentIndex", parent}, {"nodeType", type}, {"nodeName", name}, {"backendNodeId", backend},
                        {"attributes", attrs}, {"isClickable", {{"index", clickable}}},
                        {"optionSelected", {{"index", selected}}}, {"inputChecked", {{"index", checked}}},
                        {"nodeValue", value},
                        {"inputValue", {{"index", input_index}, {"value", input_value}}}};
      // contentDocumentIndex appears only on documents that have content_document entries.
      if (auto it = cdi_.find(static_cast<int>(d)); it != cdi_.end()) {
        Json idx = Json::array(), val = Json::array();
        for (auto [a, b] : it->second) idx.push_back(a), val.push_back(b);
        nodes_obj["contentDocumentIndex"] = {{"index", idx}, {"value", val}};
      }
      documents.push_back({{"nodes", nodes_obj},
                           {"layout",
                            {{"nodeIndex", lnode}, {"styles", styles}, {"bounds", bounds}, {"text", text},
                             {"paintOrders", paint}}},
                           {"scrollOffsetX", 0},
                           {"scrollOffsetY", 0}});
      if (auto it = frame_ids_.find(static_cast<int>(d)); it != frame_ids_.end())
        documents.back()["frameId"] = intern(it->second);
    }
    Json strs = Json::array();
    for (auto& s : strings_) strs.push_back(s);
    return {{"documents", documents}, {"strings", strs}};
  }
  // The snapshot reply uses id 1; ax_reply uses id 2.
  std::string reply() { return to_json_text(Json{{"id", 1}, {"result", result()}}); }

 private:
  static std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string default_style(int k) {
    // One default value per style position, used in result() for every position a node's styles
    // map leaves out.
    static const char* d[kStyleCount] = {"auto",    "auto",   "visible", "1",    "0px", "0px",
                                         "visible", "visible", "static", "normal", "auto", "none", "inline", "none"};
    return d[k];
  }
  // Equal strings share one index: the first time a string is seen it is appended, and later calls
  // return that same index.
  int intern(const std::string& s) {
    auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    strings_.push_back(s);
    return index_[s] = static_cast<int>(strings_.size()) - 1;
  }
  std::vector<std::vector<Node>> docs_;
  std::map<int, std::vector<std::pair<int, int>>> cdi_;
  std::map<int, std::string> frame_ids_;
  std::vector<std::string> strings_;
  std::map<std::string, int> index_;
};

// {"id":1,"result":{"nodes":[...]}} with one entry per (backend id, role,
// name, properties).
struct AxNode {
  long backend;
  std::string role, name;
  Json properties = Json::array();
  bool ignored = false;
  Json value = nullptr;  // the node's `value` object, when it has one
};
// nodeId carries the backend id as a string, and backendDOMNodeId carries it as a number.
inline std::string ax_reply(const std::vector<AxNode>& nodes) {
  Json arr = Json::array();
  for (const auto& n : nodes)
    arr.push_back({{"nodeId", std::to_string(n.backend)},
                   {"ignored", n.ignored},
                   {"role", {{"type", "role"}, {"value", n.role}}},
                   {"name", {{"type", "computedString"}, {"value", n.name}}},
                   {"properties", n.properties},
                   {"backendDOMNodeId", n.backend}});
  // A value object is added only to entries whose node has one. Position k in arr matches nodes[k]
  // because both loops go in the same order.
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (!nodes[k].value.is_null()) arr[k]["value"] = nodes[k].value;
  return to_json_text(Json{{"id", 2}, {"result", {{"nodes", arr}}}});
}

}  // namespace an::tree::testing
