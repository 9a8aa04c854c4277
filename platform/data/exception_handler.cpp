#include "platform/data/exception_handler.h"

#include <utility>

namespace korvel::data {

namespace {

TExceptionHandler& Handler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void HandleException() noexcept {
  const std::exception_ptr error = std::current_exception();
  if (!Handler() || !error) return;
  try {
    Handler()(error);
  } catch (...) {
    // The handler is the last stop: what it raises goes nowhere.
  }
}

}  // namespace korvel::data
