/*
 * Builds session and database error texts by putting a name in place of the first %s, and raises
 * them as EDatabaseError.
 */
#include "components/session_messages.h"

#include "platform/rtl/exceptions.h"

namespace korvel::components {

std::string FormatSessionMessage(const char* message, const std::string& name) {
  std::string text(message);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

void RaiseSessionError(const char* message, const std::string& name) {
  throw EDatabaseError(FormatSessionMessage(message, name));
}

}  // namespace korvel::components
