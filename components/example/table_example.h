// The README's example of the table component: open a table by directory and name, walk it, and
// insert and post a row.
#pragma once

#include <ostream>
#include <string>

namespace korvel::example {

// Lists the rows of the table "Reports" in `directory` on `out`, then appends a report.
// Raises EDatabaseError (an engine error is one) when the table cannot be opened or changed.
void ListAndAddReport(const std::string& directory, std::ostream& out);

}  // namespace korvel::example
