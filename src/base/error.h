// Errors as values.
//
// Every fallible operation returns ErrorOr<T> (std::expected<T, Error>). The error's text is what
// reaches the merchant (API failure replies, push logs), so it is written for people. TRY() keeps
// call sites flat: it yields the value or returns the error from the enclosing function.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace pelora {

enum class ErrorKind {
  kOther,
  kNotFound,  // a lookup for one row found none; text "record not found"
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kOther)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  bool is_not_found() const { return kind_ == ErrorKind::kNotFound; }

 private:
  std::string text_;
  ErrorKind kind_;
};

template <class T>
using ErrorOr = std::expected<T, Error>;

// Success or an error, no value.
using Status = ErrorOr<void>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

inline constexpr const char* kRecordNotFound = "record not found";

inline std::unexpected<Error> NotFound() {
  return std::unexpected<Error>(Error(kRecordNotFound, ErrorKind::kNotFound));
}

}  // namespace pelora

// Evaluates an ErrorOr expression; on error returns it from the enclosing function (whose return
// type must be an ErrorOr), otherwise yields the value (nothing for Status).
#define TRY(expression)                                                   \
  ({                                                                      \
    auto _try_result = (expression);                                      \
    if (!_try_result) return std::unexpected(std::move(_try_result).error()); \
    std::move(_try_result).value();                                       \
  })
