// The run-time library's text conversions in one include: integers, floating-point values and
// currency (number_conversions.h), picture formats for numbers (number_format.h), and dates and
// times (date_time.h). All read the process-wide FormatSettings() unless given a
// TFormatSettings, and none depends on the C library's locale.
#pragma once

#include "platform/rtl/date_time.h"
#include "platform/rtl/number_conversions.h"
#include "platform/rtl/number_format.h"
