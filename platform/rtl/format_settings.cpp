/*
 * Keeps the one process-wide TFormatSettings as a function-local static, built on first call.
 */
#include "platform/rtl/format_settings.h"

namespace korvel {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace korvel
