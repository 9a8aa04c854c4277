// Path conventions of Windows.
#include "platform/file_system.h"

namespace korvel::platform {

char PathSeparator() { return '\\'; }

}  // namespace korvel::platform
