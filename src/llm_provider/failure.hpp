// How a provider request failed, as a value: the kind decides what the retry
// logic and the agent driver do next, the message is the exact text users
// and models see. Nobody decides anything by reading the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace an::llm {

enum class FailureKind : std::uint8_t {
  Stopped,     // the caller's stop probe said stop (or failed) while the request ran
  Transport,   // no usable answer arrived (see TransportReason)
  HttpStatus,  // the provider answered with a status of 400 or above
  BadAnswer,   // an answer arrived but cannot be read as one
  Unsent,      // the request could not be made (no Vertex project, no token)
};

// The kind names of a transport failure's text, plus the time-out, which the
// text words as a "Network Error".
enum class TransportReason : std::uint8_t {
  BadUrl,
  UnknownScheme,
  DnsFailed,
  ConnectionFailed,
  TooManyRedirects,
  BadStatus,
  BadHeader,
  NetworkError,
  TimedOut,
};

// The kind name a transport failure's text carries ("Bad URL", ...).
std::string_view transport_reason_text(TransportReason reason);

struct RequestFailure {
  FailureKind kind = FailureKind::Transport;
  std::string message;
  TransportReason reason = TransportReason::NetworkError;  // Transport only
  std::uint16_t status = 0;                                // HttpStatus only

  bool stopped() const { return kind == FailureKind::Stopped; }
};

RequestFailure stopped_failure(std::string message);
RequestFailure transport_failure(TransportReason reason, std::string message);
RequestFailure http_status_failure(std::uint16_t status, std::string message);
RequestFailure bad_answer(std::string message);
RequestFailure unsent_failure(std::string message);

// The same failure under another text (an adapter's label in front, a
// secret blanked): the kind and its details stay.
RequestFailure reworded(RequestFailure failure, std::string message);
// reworded with `label` + ": " in front of the message.
RequestFailure labelled(RequestFailure failure, std::string_view label);

// `text` with every occurrence of `secret` replaced by "***". Providers
// quote the key or token they were sent in some error answers, and those
// texts are printed and raised. Secrets shorter than eight bytes are left
// alone: they are no real keys or tokens, and blanking them would only
// mangle ordinary words.
std::string without_secret(std::string text, std::string_view secret);
// The same for a secret of any length: the password of a URL, which the
// caller chose and which may be short.
std::string without_any_secret(std::string text, std::string_view secret);

}  // namespace an::llm
