// The data-access framework's own message texts, in one place, and the helpers that raise them.
//
// Every failure the framework detects reaches the caller as EDatabaseError (state, field and
// definition misuse) or EConvertError (a text or value that does not convert for a field), with
// one of these texts. "%s" and "%d" are filled in order by FormatMessage.
#pragma once

#include <initializer_list>
#include <string>

namespace korvel::data {

// Dataset state and cursor.
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kRecordNotFound = "Record not found or changed by another user";
inline constexpr const char* kBookmarkNotFound = "Bookmark not found";
inline constexpr const char* kCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* kNotSupported = "Capability not supported";
inline constexpr const char* kOperationAborted = "Operation aborted";

// Fields.
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kFieldNotIndexed = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* kFieldAccess = "Cannot access field '%s' as type %s";
inline constexpr const char* kFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* kFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* kFieldValueError = "Invalid value for field '%s'";
inline constexpr const char* kFieldTypeNotSupported = "Field '%s' is of an unsupported type";
inline constexpr const char* kNoDataSet = "Field '%s' has no dataset";
inline constexpr const char* kFieldIndexError = "Field index out of range";
inline constexpr const char* kNotBlobField = "'%s' is not a blob field";

// Conversions of texts to field values (EConvertError).
inline constexpr const char* kInvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";
inline constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean value for field '%s'";

// Definitions.
inline constexpr const char* kFieldDefNotFound = "Field definition '%s' not found";
inline constexpr const char* kIndexNotFound = "Index '%s' not found";
inline constexpr const char* kNoIndexForFields = "No index for fields '%s'";

// The pattern with each "%s" or "%d" replaced by the next argument, in order; "%%" is "%".
// Missing arguments leave their markers empty; extra arguments are ignored.
std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args);

// Throw EDatabaseError with the text, or with the formatted pattern.
[[noreturn]] void DatabaseError(const std::string& message);
[[noreturn]] void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args);

// Throw EConvertError with the formatted pattern.
[[noreturn]] void ConvertErrorFmt(const char* pattern, std::initializer_list<std::string> args);

}  // namespace korvel::data
