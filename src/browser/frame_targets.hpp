// Frame targets attached on the connection, kept from scan to scan: every
// attach event adds its session, detaches and dead sessions drop out, and a
// reconnect empties the table. A scan reuses these sessions instead of
// attaching the same frames again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/json.hpp"

namespace an::browser {

struct FrameTarget {
  std::string target_id, session, parent_session, type;
};

class FrameTargets {
 public:
  // A Target.attachedToTarget event; its top-level sessionId is the parent.
  void note_attached(const Json& event);
  void forget_session(std::string_view session);
  void clear();
  // Drops dead sessions (and the frames inside them); a new epoch starts
  // from an empty table.
  void sync(std::uint64_t epoch, const std::function<bool(std::string_view)>& dead);
  const std::vector<FrameTarget>& entries() const { return entries_; }
  const FrameTarget* by_target(std::string_view id) const;
  bool auto_attach_on(std::string_view session) const { return auto_attached_.contains(std::string(session)); }
  void set_auto_attach(std::string_view session) { auto_attached_.insert(std::string(session)); }
  void add(FrameTarget t);

 private:
  std::vector<FrameTarget> entries_;
  std::unordered_set<std::string> auto_attached_;
  std::optional<std::uint64_t> epoch_;
};

}  // namespace an::browser
