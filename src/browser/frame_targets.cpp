/*
 * Keeps the table of frame sessions seen on the connection. note_attached turns an attach event
 * into an entry, add keeps one entry per session and per target id, and sync prunes the table by
 * epoch, then by the caller's death test, then by parents that are gone. auto_attached_ marks
 * sessions with auto-attach on; it is emptied together with the entries, and a child whose parent
 * is marked stays even when the parent has no entry.
 */
#include "browser/frame_targets.hpp"

#include <algorithm>

namespace an::browser {

void FrameTargets::note_attached(const Json& ev) {
  const Json* params = member(ev, "params");
  if (!params) return;
  // Without a child sessionId the event is ignored; the parent session, type and targetId are
  // optional and stay empty when absent.
  const std::string* child = string_member(*params, "sessionId");
  if (!child) return;
  FrameTarget t;
  t.session = *child;
  if (const std::string* p = string_member(ev, "sessionId")) t.parent_session = *p;
  if (const Json* info = member(*params, "targetInfo")) {
    if (const std::string* ty = string_member(*info, "type")) t.type = *ty;
    if (const std::string* id = string_member(*info, "targetId")) t.target_id = *id;
  }
  add(std::move(t));
}

// A session already present wins and the new entry is dropped; otherwise an entry with the same
// non-empty target id is overwritten in place, keeping its position.
void FrameTargets::add(FrameTarget t) {
  for (auto& e : entries_)
    if (e.session == t.session) return;
  if (!t.target_id.empty())
    for (auto& e : entries_)
      if (e.target_id == t.target_id) {
        // A target attached again: the newer session replaces the old one.
        e = std::move(t);
        return;
      }
  entries_.push_back(std::move(t));
}

void FrameTargets::forget_session(std::string_view session) {
  std::erase_if(entries_, [&](const FrameTarget& e) { return e.session == session; });
  auto_attached_.erase(std::string(session));
}

void FrameTargets::clear() {
  entries_.clear();
  auto_attached_.clear();
}

void FrameTargets::sync(std::uint64_t epoch, const std::function<bool(std::string_view)>& dead) {
  if (epoch_ != epoch) {
    entries_.clear();
    auto_attached_.clear();
    epoch_ = epoch;
  }
  std::erase_if(entries_, [&](const FrameTarget& e) {
    if (!dead(e.session)) return false;
    auto_attached_.erase(e.session);
    return true;
  });
  // A session that died takes its children with it.
  std::unordered_set<std::string> live;
  for (const auto& e : entries_) live.insert(e.session);
  // Erasing invalidates the iterator, so each pass stops at the first orphan and the loop repeats
  // until a pass removes nothing. Taking the orphan out of live lets its own children go on the
  // next pass: for A→B→C with A dead, one pass drops B and the next drops C.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->parent_session.empty() || live.contains(it->parent_session) || auto_attached_.contains(it->parent_session))
        continue;
      live.erase(it->session);
      entries_.erase(it);
      changed = true;
      break;
    }
  }
}

const FrameTarget* FrameTargets::by_target(std::string_view id) const {
  for (const auto& e : entries_)
    if (e.target_id == id) return &e;
  return nullptr;
}

}  // namespace an::browser
