// The element-tree settings: a built-in default, the package's
// tree/element.config.json merged on top, and per-host overlays merged at
// every scan. Settings are resolved once per scan into `ScanSettings`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/json.hpp"

namespace an::tree {

// The built-in default as pretty JSON text (parsed on every load).
std::string_view default_element_config_text();
Json default_element_config();

// Default merged with the file at `path`; never fails. Notices go to `err`.
Json load_element_config(const std::string& path, std::FILE* err = stderr);

// Objects are merged key by key, everything else (arrays included) replaced.
void deep_merge_json(Json& destination, const Json& source);

using StringSet = std::unordered_set<std::string>;
StringSet read_string_set(const Json& config, std::string_view key);

// Host of a URL as the overlays see it: no scheme, path, user info or port,
// lower-cased.
std::string overlay_host(std::string_view url);

// The configuration of one scan: `config` without `hosts`, with every
// matching host overlay merged in order.
Json apply_host_overlays(const Json& config, std::string_view url);

struct ScanSettings {
  StringSet interactive_roles, landmark_roles, interactive_tags, landmark_tags, skip_tags;
  bool ax_role = true, is_clickable = true, interactive_tag = true, cursor_pointer = true,
       focusable = false;
  std::uint64_t max_elements = 300, max_name_chars = 90, max_text_chars = 140, max_href_chars = 60;
  double min_width = 2.0, min_height = 2.0, viewport_margin = 0.0;
  bool occlusion = true;
  double occluder_fraction = 0.12;
  bool noise = true, drop_nested_unnamed = true, drop_nested_same_name = true,
       drop_unnamed_generic = true;
  bool cross_process_frames = true;
};

ScanSettings resolve_settings(const Json& effective);

}  // namespace an::tree
