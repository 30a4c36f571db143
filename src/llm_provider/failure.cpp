/*
 * Builds RequestFailure values, one maker per FailureKind, each setting only the detail its kind
 * carries. reworded and labelled change the message while keeping kind, reason and status. Secret
 * blanking comes in two strengths: without_secret skips short secrets and then defers to
 * without_any_secret, which blanks any non-empty secret.
 */
#include "llm_provider/failure.hpp"

#include <utility>

namespace an::llm {

namespace {

// The floor without_secret applies, so a seven-byte secret is never blanked.
constexpr std::size_t kMinSecretLength = 8;
constexpr std::string_view kBlanked = "***";

}  // namespace

std::string_view transport_reason_text(TransportReason reason) {
  switch (reason) {
    case TransportReason::BadUrl: return "Bad URL";
    case TransportReason::UnknownScheme: return "Unknown Scheme";
    case TransportReason::DnsFailed: return "Dns Failed";
    case TransportReason::ConnectionFailed: return "Connection Failed";
    case TransportReason::TooManyRedirects: return "Too Many Redirects";
    case TransportReason::BadStatus: return "Bad Status";
    case TransportReason::BadHeader: return "Bad Header";
    // NetworkError and TimedOut both fall through to the wording "Network Error", as would a value
    // outside the listed enumerators.
    case TransportReason::NetworkError:
    case TransportReason::TimedOut: break;
  }
  return "Network Error";
}

RequestFailure stopped_failure(std::string message) {
  return RequestFailure{.kind = FailureKind::Stopped, .message = std::move(message)};
}

RequestFailure transport_failure(TransportReason reason, std::string message) {
  return RequestFailure{.kind = FailureKind::Transport, .message = std::move(message), .reason = reason};
}

RequestFailure http_status_failure(std::uint16_t status, std::string message) {
  return RequestFailure{.kind = FailureKind::HttpStatus, .message = std::move(message), .status = status};
}

RequestFailure bad_answer(std::string message) {
  return RequestFailure{.kind = FailureKind::BadAnswer, .message = std::move(message)};
}

RequestFailure unsent_failure(std::string message) {
  return RequestFailure{.kind = FailureKind::Unsent, .message = std::move(message)};
}

RequestFailure reworded(RequestFailure failure, std::string message) {
  failure.message = std::move(message);
  return failure;
}

RequestFailure labelled(RequestFailure failure, std::string_view label) {
  // The label "Vertex" and the message "HTTP 401" make "Vertex: HTTP 401".
  failure.message = std::string(label) + ": " + failure.message;
  return failure;
}

std::string without_secret(std::string text, std::string_view secret) {
  if (secret.size() < kMinSecretLength) return text;
  return without_any_secret(std::move(text), secret);
}

std::string without_any_secret(std::string text, std::string_view secret) {
  // An empty secret would be found at every position, so the text is returned as it is.
  if (secret.empty()) return text;
  // The search goes on after each blank, so a secret that the blank itself
  // contains cannot make the loop run forever.
  for (std::size_t p = 0; (p = text.find(secret, p)) != std::string::npos; p += kBlanked.size())
    text.replace(p, secret.size(), kBlanked);
  return text;
}

}  // namespace an::llm
