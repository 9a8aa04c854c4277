// Filters of korvel's row selection: --filter TEXT compiled by the components' filter text
// compiler against the fields of the open table and registered on its engine cursor.
//
// Constants of number, date and time fields are read in korvel's canonical texts ("." decimal
// separator, YYYY-MM-DD, HH:MM:SS.mmm, YYYY-MM-DDTHH:MM:SS.mmm, true/false), whatever the
// process-wide format settings say; String constants, UTF-8 like all of korvel's texts, are
// compared in the table's code page, as korvel's insert stores them.
// Compiling touches neither the table nor the settings; a text the compiler refuses raises its
// EDatabaseError, a constant that is not in its field's canonical form raises TInputError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"

namespace korvel::cli {

// The filter option words of --filter-options, a comma-separated list.
inline constexpr const char* kCaseInsensitiveOption = "case-insensitive";
inline constexpr const char* kNoPartialOption = "no-partial";

// The compiler's option bits a --filter-options list names. Raises TUsageError for a word that
// is not an option.
int FilterOptionsFromList(const std::string& list);

// The packed form of a filter text over the fields of an open table. The table is only read
// for its field descriptors (no second handle is opened on it).
std::vector<uint8_t> CompileTableFilter(TDataFile& data, const std::string& text, int options);

// Compiles the filter text and switches it on for the cursor (until it closes).
void ApplyTableFilter(TDataFile& data, const std::string& text, int options);

}  // namespace korvel::cli
