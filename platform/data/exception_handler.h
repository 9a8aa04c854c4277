// The application error handler of the data-access layer: where exceptions go that must not end
// the operation that met them (an OnFilterRecord handler that raises while the engine filters,
// a failing change announcement of a BLOB stream). One handler per process, set by the program;
// the default drops the exception.
#pragma once

#include <exception>
#include <functional>

namespace korvel::data {

using TExceptionHandler = std::function<void(std::exception_ptr error)>;

// Installs `handler` (null: back to the default) and returns the previous one.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler handler);

// Hands the exception being handled (std::current_exception) to the handler. Call only from a
// catch block. Never throws.
void HandleException() noexcept;

}  // namespace korvel::data
