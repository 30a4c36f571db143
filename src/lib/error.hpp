// Error values carried through the native code. They name the Python exception
// kind they become at the border, and carry the message text exactly as it is
// raised (no prefix is ever added on the way out).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace an {

enum class ErrorKind {
  Scanner,       // ScannerError: the browser or the page scanner failed
  Value,         // ValueError
  Key,           // KeyError
  Type,          // TypeError
  OS,            // OSError
  FileNotFound,  // FileNotFoundError
  Runtime,       // RuntimeError
  Exception,     // Exception
  NotImplemented,// NotImplementedError
  Overflow,      // OverflowError
  Internal,      // the module's internal-fault exception
  Python,        // a Python exception carried unchanged (see `python`)
};

// A fetched Python exception, kept opaque so that pure code never needs
// Python.h. Its deleter defers the release when the Python lock is not held.
using CarriedPyError = std::shared_ptr<void>;

// What failed, in the failing subsystem's own terms: the subsystem's failure
// enum names the category, its value the code. A code is read only through
// its own enum, so one subsystem's values never pass for another's.
class ErrorCause {
 public:
  ErrorCause() = default;
  template <class E>
    requires std::is_enum_v<E>
  ErrorCause(E code) : category_(&category_of<E>()), code_(static_cast<std::int64_t>(code)) {}

  // The code when the cause is of enum E; none for a cause of another
  // category or no cause at all.
  template <class E>
    requires std::is_enum_v<E>
  std::optional<E> as() const {
    if (category_ != &category_of<E>()) return std::nullopt;
    return static_cast<E>(code_);
  }
  bool empty() const { return category_ == nullptr; }

 private:
  // One object per enum type: its address is the category.
  template <class E>
  static const char& category_of() {
    static const char tag = 0;
    return tag;
  }
  const char* category_ = nullptr;
  std::int64_t code_ = 0;
};

struct Error {
  ErrorKind kind = ErrorKind::Exception;
  std::string message;
  CarriedPyError python;  // set only for ErrorKind::Python
  // What failed (e.g. a browser::CdpFailure); empty when the subsystem
  // gives none. Callers decide by this, never by the message text.
  ErrorCause cause;

  Error() = default;
  Error(ErrorKind k, std::string m) : kind(k), message(std::move(m)) {}
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error(kind, std::move(message)));
}

template <class... A>
std::unexpected<Error> failf(ErrorKind kind, fmt::format_string<A...> f, A&&... a) {
  return fail(kind, fmt::format(f, std::forward<A>(a)...));
}

// Thrown for faults that must not happen (a broken invariant); the Python
// border turns it into the internal-fault exception and unwinding through a
// poisoning guard marks the guarded state as unusable.
struct InternalFault : std::exception {
  std::string message;
  explicit InternalFault(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

}  // namespace an
