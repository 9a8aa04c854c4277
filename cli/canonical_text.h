// Canonical texts of field values, the forms korvel reads and writes on every machine, and their
// conversion to and from the texts a table stores in its own locale's formats.
//
// Canonical forms: integers in decimal; Float, Money and BCD in decimal with "." (an exponent is
// allowed); Boolean true/false; Date YYYY-MM-DD; Time HH:MM:SS.mmm (HH:MM and HH:MM:SS are read
// too); TimeStamp YYYY-MM-DDTHH:MM:SS.mmm (a date alone, or a blank for the "T", is read too).
// The validity keywords DATE, TIME and NOW (any letter case) stand for themselves where the
// engine accepts them. Other types (String, Bytes, VarBytes, Cardinal, Extended, Blob) keep their
// text unchanged. Nothing here reads the process-wide format settings.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/format_settings.h"

namespace korvel::cli {

// The text a table with the given format settings stores for a canonical validity text (a
// default, minimum or maximum) of a field of the given type code. Returns false when text is
// not in the canonical form of the type. The empty text stays empty.
bool CanonicalToStoredText(uint8_t type, const std::string& text, const TFormatSettings& table,
                           std::string& stored);

// The canonical form of a stored validity text; a text that does not read as a value of the
// type in the table's formats is returned unchanged.
std::string StoredToCanonicalText(uint8_t type, const std::string& stored,
                                  const TFormatSettings& table);

}  // namespace korvel::cli
