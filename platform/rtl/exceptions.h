// The run-time library's exception classes.
//
// Every failure the engine and the components report is one of these: a message text and a help
// context (always 0 here). EDatabaseError is the base of every data-access failure, the engine's
// own error derives from it; EConvertError reports a text that does not convert to a value;
// EListError reports list misuse; EVariantError a variant that cannot take the asked type; EAbort
// ends an operation silently (a handler chose to abort it).
// All are thrown by value and caught by reference.
#pragma once

#include <exception>
#include <string>

namespace korvel {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  int HelpContext() const noexcept { return 0; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: ends an operation without an error to show ("Operation aborted").
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

}  // namespace korvel
