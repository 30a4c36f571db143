// A mutex around a value that becomes unusable for good when an exception
// unwinds through a guard while the lock is held: the value may have been left
// half-changed, and every later lock attempt reports it instead of using it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace an {

template <class T>
class PoisonMutex {
 public:
  template <class... A>
  explicit PoisonMutex(A&&... a) : value_(std::forward<A>(a)...) {}

  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), unwinding_(o.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_.store(true);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the value unusable without an exception (a fault found by hand).
    void poison() const { owner_->poisoned_.store(true); }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* o) : owner_(o), lock_(o->mutex_), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // Empty when the value was poisoned earlier; the caller reports that.
  std::optional<Guard> lock() {
    Guard g(this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(g));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace an
