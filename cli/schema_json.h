// The JSON schema of a table, as `korvel create` reads it, and the type names korvel uses.
//
//   {"fields": [{"name": "Amount", "type": "BCD", "decimals": 2, "min": "0", "required": true},
//               {"name": "Notes", "type": "Blob", "subtype": "Memo"}, ...],
//    "primary": {"fields": ["ReportNo"], "compression": 0}   (or a plain list of names),
//    "indexes": [{"name": "ByFile", "fields": ["RptFile"], "caseInsensitive": true,
//                 "unique": false, "descending": false, "fieldDescending": [false],
//                 "compression": 3}],
//    "languageId": 0, "sortId": 0, "blobBlockSize": 512, "password": ""}
//
// Field keys: name, type (required); subtype (Blob only), size (String, Bytes, VarBytes),
// decimals (BCD), required, min, max, default. The primary object may also carry descending,
// caseInsensitive and fieldDescending. Omitted keys (or null) are false, 0 or empty. Unknown
// keys, wrong kinds of values and values out of range are errors naming where they are. min, max
// and default are canonical texts (cli/canonical_text.h; a JSON number or boolean is taken as
// its text) and are converted to the table locale's formats.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/table_create.h"

namespace korvel::cli {

// Raises TInputError ("fields[2].size: ...") for a schema that is not as documented.
TTableSchema ParseTableSchema(const std::string& jsonText);
// Reads and parses the file; TInputError messages begin with "schema FILE: ".
TTableSchema ReadTableSchemaFile(const std::string& fileName);

// "String", "Integer", ... as in the schema; "AutoInc" and "Money" for those subtypes;
// "type N" for a code korvel has no name for.
std::string FieldTypeName(uint8_t type, uint8_t subType);
// "Memo", "Binary", ...; "" for none; "subtype N" for an unknown code.
std::string BlobSubTypeName(uint8_t subType);

}  // namespace korvel::cli
