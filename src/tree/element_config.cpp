/*
 * Builds the scan settings from a JSON config: an embedded default, a file merged over it, then
 * the sections under "hosts" that match a page's host. load_element_config starts from the default
 * and deep-merges the file over it. apply_host_overlays merges each matching host entry into a
 * copy and drops the "hosts" table. resolve_settings reads any such Json into ScanSettings,
 * keeping fixed defaults wherever a key is missing or has the wrong type.
 */
#include "tree/element_config.hpp"

#include <cmath>
#include <limits>

#include "lib/error.hpp"
#include "lib/files.hpp"
#include "tree/text.hpp"

namespace an::tree {

namespace {

// The raw string begins with a newline after its opening delimiter; default_element_config_text
// drops that one character.
constexpr std::string_view kDefault = R"json(
{
  "interactive_roles": [
    "button",
    "link",
    "checkbox",
    "radio",
    "tab",
    "menuitem",
    "menuitemcheckbox",
    "menuitemradio",
    "option",
    "switch",
    "textbox",
    "combobox",
    "searchbox",
    "slider",
    "spinbutton",
    "treeitem",
    "listbox",
    "scrollbar",
    "disclosuretriangle",
    "colorwell",
    "date",
    "datetime",
    "inputtime",
    "radiogroup",
    "togglebutton"
  ],
  "landmark_roles": [
    "list",
    "listitem",
    "table",
    "row",
    "grid",
    "gridcell",
    "navigation",
    "main",
    "dialog",
    "alertdialog",
    "form",
    "banner",
    "contentinfo",
    "tablist",
    "menu",
    "menubar",
    "tree",
    "article",
    "heading",
    "alert",
    "status",
    "rowgroup",
    "columnheader",
    "rowheader",
    "toolbar",
    "region",
    "search",
    "complementary"
  ],
  "interactive_tags": [
    "a",
    "button",
    "input",
    "select",
    "textarea",
    "summary",
    "video",
    "audio"
  ],
  "landmark_tags": [
    "ul",
    "ol",
    "li",
    "table",
    "tr",
    "td",
    "th",
    "nav",
    "main",
    "form",
    "dialog",
    "header",
    "footer",
    "section",
    "article",
    "aside",
    "fieldset",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "iframe"
  ],
  "skip_tags": [
    "script",
    "style",
    "noscript",
    "meta",
    "link",
    "head",
    "title",
    "template",
    "br",
    "hr",
    "path",
    "defs",
    "g",
    "circle",
    "rect",
    "polygon",
    "use",
    "symbol",
    "clippath",
    "lineargradient",
    "stop",
    "mask",
    "filter",
    "ellipse",
    "line"
  ],
  "signals": {
    "ax_role": true,
    "is_clickable": true,
    "interactive_tag": true,
    "cursor_pointer": true,
    "focusable": false
  },
  "limits": {
    "max_elements": 300,
    "max_name_chars": 90,
    "max_text_chars": 140,
    "max_href_chars": 60,
    "min_width": 2,
    "min_height": 2,
    "viewport_margin": 0
  },
  "occlusion": {
    "enabled": true,
    "min_occluder_viewport_fraction": 0.12
  },
  "noise": {
    "enabled": true,
    "drop_nested_unnamed": true,
    "drop_nested_same_name": true
  },
  "cross_process_frames": true,
  "hosts": {
    "youtube.com": {
      "signals": {
        "cursor_pointer": false
      },
      "limits": {
        "max_elements": 200
      }
    },
    "mail.google.com": {
      "signals": {
        "cursor_pointer": true
      }
    }
  }
})json";

// Turns a JSON number into a count. Negative values and NaN give 0, fractions truncate (2.9 gives
// 2), and non-numbers give the fallback.
std::uint64_t as_count(const Json& v, std::uint64_t fallback) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d) || d <= 0) return 0;
    // As a double this literal rounds to 2^64, so anything at or above the uint64 range saturates
    // to the maximum instead of going through an out-of-range cast.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  return fallback;
}

// Integers count as numbers too, so a limit written as 3 reads as 3.0.
double as_double(const Json& v, double fallback) {
  return v.is_number() ? v.get<double>() : fallback;
}

// A missing key and a non-boolean value both yield the fallback; "yes" or 1 do not turn a flag on.
bool flag(const Json& o, std::string_view key, bool fallback) {
  const Json* v = member(o, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// "On unless it is the boolean false".
bool switch_on(const Json* v) { return !(v && v->is_boolean() && !v->get<bool>()); }

}  // namespace

std::string_view default_element_config_text() { return kDefault.substr(1); }

// The embedded text is fixed, so a parse failure here is an internal fault rather than a user
// error.
Json default_element_config() {
  try {
    return Json::parse(default_element_config_text());
  } catch (const std::exception&) {
    throw InternalFault("bad embedded config");
  }
}

// A missing or unreadable file, or one that is not valid UTF-8, silently gives the defaults. Only
// a JSON syntax error is reported, and only when err is non-null.
Json load_element_config(const std::string& path, std::FILE* err) {
  Json config = default_element_config();
  auto file = read_file(path);
  if (!file || !valid_utf8(*file)) return config;
  const std::string& text = *file;
  Json parsed;
  try {
    parsed = Json::parse(text);
  } catch (const std::exception& e) {
    if (err) std::fprintf(err, "  ! %s ignored: %s\n", path.c_str(), e.what());
    return config;
  }
  deep_merge_json(config, parsed);
  if (err) std::fprintf(err, "  config overlay: %s\n", path.c_str());
  return config;
}

// Objects merge key by key at every depth, while arrays and scalars replace the destination value
// whole. An overlay that sets "skip_tags": ["nav"] therefore replaces the whole default list
// rather than adding to it. If either side is not an object, nothing changes.
void deep_merge_json(Json& destination, const Json& source) {
  if (!destination.is_object() || !source.is_object()) return;
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto found = destination.find(it.key());
    if (found != destination.end() && found->is_object() && it->is_object())
      deep_merge_json(*found, *it);
    else
      destination[it.key()] = *it;
  }
}

// Entries that are not strings are skipped, and a missing or non-array key gives an empty set.
StringSet read_string_set(const Json& config, std::string_view key) {
  StringSet out;
  const Json* v = member(config, key);
  if (v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.insert(e.get<std::string>());
  return out;
}

std::string overlay_host(std::string_view url) {
  std::string_view h = url;
  if (auto p = h.find("://"); p != std::string_view::npos) h = h.substr(p + 3);
  if (auto p = h.find('/'); p != std::string_view::npos) h = h.substr(0, p);
  if (auto p = h.rfind('@'); p != std::string_view::npos) h = h.substr(p + 1);
  if (auto p = h.find(':'); p != std::string_view::npos) h = h.substr(0, p);
  return unicode_lower(h);
}

// The result never holds "hosts", so resolving it carries no per-host data. More than one entry
// can match, and each matching entry is merged in the order the hosts object iterates.
Json apply_host_overlays(const Json& config, std::string_view url) {
  Json effective = config;
  if (effective.is_object()) effective.erase("hosts");
  const Json* hosts = member(config, "hosts");
  if (!hosts || !hosts->is_object()) return effective;
  const std::string host = overlay_host(url);
  for (auto it = hosts->begin(); it != hosts->end(); ++it) {
    // A key matches the host itself or any subdomain of it. "m.youtube.com" matches "youtube.com"
    // because the character before the suffix is '.', while "notyoutube.com" does not match.
    const std::string k = unicode_lower(it.key());
    bool match = host == k || (host.size() > k.size() && host.ends_with(k) &&
                               host[host.size() - k.size() - 1] == '.');
    if (match) deep_merge_json(effective, *it);
  }
  return effective;
}

ScanSettings resolve_settings(const Json& c) {
  ScanSettings s;
  s.interactive_roles = read_string_set(c, "interactive_roles");
  s.landmark_roles = read_string_set(c, "landmark_roles");
  s.interactive_tags = read_string_set(c, "interactive_tags");
  s.landmark_tags = read_string_set(c, "landmark_tags");
  s.skip_tags = read_string_set(c, "skip_tags");
  // With no "signals" object every flag lookup misses, so each flag takes its default.
  static const Json empty = Json::object();
  const Json* sig = member(c, "signals");
  const Json& signals = sig ? *sig : empty;
  s.ax_role = flag(signals, "ax_role", true);
  s.is_clickable = flag(signals, "is_clickable", true);
  s.interactive_tag = flag(signals, "interactive_tag", true);
  s.cursor_pointer = flag(signals, "cursor_pointer", true);
  s.focusable = flag(signals, "focusable", false);
  // When "limits" is absent or not an object, these fields keep the values ScanSettings is built
  // with.
  if (const Json* l = member(c, "limits"); l && l->is_object()) {
    auto count = [&](const char* k, std::uint64_t d) {
      const Json* v = member(*l, k);
      return v ? as_count(*v, d) : d;
    };
    auto real = [&](const char* k, double d) {
      const Json* v = member(*l, k);
      return v ? as_double(*v, d) : d;
    };
    s.max_elements = count("max_elements", 300);
    s.max_name_chars = count("max_name_chars", 90);
    s.max_text_chars = count("max_text_chars", 140);
    s.max_href_chars = count("max_href_chars", 60);
    s.min_width = real("min_width", 2.0);
    s.min_height = real("min_height", 2.0);
    s.viewport_margin = real("viewport_margin", 0.0);
  }
  const Json* occ = member(c, "occlusion");
  // Occlusion stays on unless "enabled" is literally false. The same rule applies to noise and
  // cross_process_frames.
  s.occlusion = switch_on(occ ? member(*occ, "enabled") : nullptr);
  if (occ) {
    const Json* f = member(*occ, "min_occluder_viewport_fraction");
    if (f) s.occluder_fraction = as_double(*f, 0.12);
  }
  const Json* noise = member(c, "noise");
  s.noise = switch_on(noise ? member(*noise, "enabled") : nullptr);
  if (noise) {
    s.drop_nested_unnamed = flag(*noise, "drop_nested_unnamed", true);
    s.drop_nested_same_name = flag(*noise, "drop_nested_same_name", true);
    // This key is absent from the embedded default, so it reads true unless an overlay sets it.
    s.drop_unnamed_generic = flag(*noise, "drop_unnamed_generic", true);
  }
  s.cross_process_frames = switch_on(member(c, "cross_process_frames"));
  return s;
}

}  // namespace an::tree
