// Engine errors: the numbered error codes, the error context and the engine's exception.
//
// Every failure inside the engine is one 16-bit code plus up to four context pieces (data file
// name, field name, index name, free text) kept in the error context of the current file session.
// RaiseEngineError stores the pieces and throws EKORVELEngineError, whose message is fixed when it
// is created: "KORVEL Engine Error # " + code + " " + text, the text cut to 127 characters.
// The corruption codes (8961, 8962, 8963, 8965) say where in their extra text: the index and page
// ("index ByName, page 7") or the record ("record 12"), or, when a resource limit rather than
// damage raised the code, which limit was reached ("limit reached, not damage: ..."). Their text
// ends with " (" + extra text + ")"; to keep it within 127 characters the file name is shortened
// from the front (behind "...") before the where is cut.
// Engine operations that return a code (0 = success) are checked by callers with
// CheckEngineResult. Cursor moves return kErrBeginningOfFile / kErrEndOfFile / kErrRecordNotFound
// as positions, not failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace korvel {

using TEngineErrorCode = uint16_t;

inline constexpr TEngineErrorCode kErrBeginningOfFile = 8705;
inline constexpr TEngineErrorCode kErrEndOfFile = 8706;
inline constexpr TEngineErrorCode kErrKeyNotFound = 8708;
inline constexpr TEngineErrorCode kErrRecordNotFound = 8710;
inline constexpr TEngineErrorCode kErrEndOfBlob = 8711;
inline constexpr TEngineErrorCode kErrHeaderCorrupt = 8961;
inline constexpr TEngineErrorCode kErrRecordBuffersCorrupt = 8962;
inline constexpr TEngineErrorCode kErrBlobBuffersCorrupt = 8963;
inline constexpr TEngineErrorCode kErrIndexPageCorrupt = 8965;
inline constexpr TEngineErrorCode kErrReadFailed = 9217;
inline constexpr TEngineErrorCode kErrWriteFailed = 9218;
inline constexpr TEngineErrorCode kErrCannotDelete = 9220;
inline constexpr TEngineErrorCode kErrHeaderAccess = 9221;
inline constexpr TEngineErrorCode kErrMaxRecordSize = 9477;
inline constexpr TEngineErrorCode kErrDataFileFull = 9479;
inline constexpr TEngineErrorCode kErrTooManyFilters = 9482;
inline constexpr TEngineErrorCode kErrIndexLimits = 9487;
inline constexpr TEngineErrorCode kErrFieldLimits = 9492;
inline constexpr TEngineErrorCode kErrTooManyBlobs = 9494;
inline constexpr TEngineErrorCode kErrBlobDefinition = 9498;
inline constexpr TEngineErrorCode kErrDuplicateKey = 9729;
inline constexpr TEngineErrorCode kErrBelowMinimum = 9730;
inline constexpr TEngineErrorCode kErrAboveMaximum = 9731;
inline constexpr TEngineErrorCode kErrValueRequired = 9732;
inline constexpr TEngineErrorCode kErrInvalidField = 9985;
inline constexpr TEngineErrorCode kErrPrimaryIndexExists = 9993;
inline constexpr TEngineErrorCode kErrInvalidBlobOffset = 9998;
inline constexpr TEngineErrorCode kErrInvalidFieldDefinition = 10000;
inline constexpr TEngineErrorCode kErrInvalidValidityCheck = 10006;
inline constexpr TEngineErrorCode kErrIndexNameMissing = 10010;
inline constexpr TEngineErrorCode kErrInvalidPassword = 10015;
inline constexpr TEngineErrorCode kErrInvalidIndexName = 10022;
inline constexpr TEngineErrorCode kErrInvalidIndexField = 10023;
inline constexpr TEngineErrorCode kErrInvalidKeySize = 10026;
inline constexpr TEngineErrorCode kErrIndexExists = 10027;
inline constexpr TEngineErrorCode kErrInvalidBlobLength = 10029;
inline constexpr TEngineErrorCode kErrInvalidBlobHandle = 10030;
inline constexpr TEngineErrorCode kErrFileInUse = 10031;
inline constexpr TEngineErrorCode kErrInvalidFieldName = 10038;
inline constexpr TEngineErrorCode kErrInvalidFilterHandle = 10050;
inline constexpr TEngineErrorCode kErrInvalidFilter = 10051;
inline constexpr TEngineErrorCode kErrPrimaryIndexRemove = 10055;
inline constexpr TEngineErrorCode kErrFileLocked = 10241;
inline constexpr TEngineErrorCode kErrCannotUnlock = 10242;
inline constexpr TEngineErrorCode kErrLockFailure = 10249;
inline constexpr TEngineErrorCode kErrMustBeExclusive = 10253;
inline constexpr TEngineErrorCode kErrRecordInUse = 10258;
inline constexpr TEngineErrorCode kErrPasswordRequired = 10498;
inline constexpr TEngineErrorCode kErrInvalidBlobField = 10753;
inline constexpr TEngineErrorCode kErrNotInitialized = 10758;
inline constexpr TEngineErrorCode kErrInvalidPath = 11010;
inline constexpr TEngineErrorCode kErrTooManyFiles = 11012;
inline constexpr TEngineErrorCode kErrAccessDenied = 11013;
inline constexpr TEngineErrorCode kErrInvalidFileHandle = 11014;
inline constexpr TEngineErrorCode kErrOutOfMemory = 11016;
inline constexpr TEngineErrorCode kErrInvalidMemoryFileLength = 11017;
inline constexpr TEngineErrorCode kErrDeviceAccess = 11023;
inline constexpr TEngineErrorCode kErrFileMoved = 11025;
inline constexpr TEngineErrorCode kErrUnknownOSError = 11047;
inline constexpr TEngineErrorCode kErrSQL = 11949;
inline constexpr TEngineErrorCode kErrWrongVersion = 12035;
inline constexpr TEngineErrorCode kErrInvalidIndexFieldType = 12292;
inline constexpr TEngineErrorCode kErrLanguageDriver = 15878;

inline constexpr const char* kEngineErrorPrefix = "KORVEL Engine Error # ";
inline constexpr size_t kMaxErrorTextLength = 127;

// One entry of an engine exception: the code and its text without the prefix.
struct TKORVELError {
  int32_t ErrorCode = 0;
  std::string Message;
};

class EKORVELEngineError : public EDatabaseError {
 public:
  // Builds the message from the code and the current error context.
  explicit EKORVELEngineError(TEngineErrorCode code);

  TEngineErrorCode ErrorCode() const { return static_cast<TEngineErrorCode>(errors_[0].ErrorCode); }
  const std::vector<TKORVELError>& Errors() const { return errors_; }

 private:
  std::vector<TKORVELError> errors_;
};

// Stores the code and pieces in the current session's error context (not for 10758, which may
// come before any session exists) and throws EKORVELEngineError. Pieces are cut to 255 characters.
[[noreturn]] void RaiseEngineError(TEngineErrorCode code, const std::string& fileName = {},
                                   const std::string& fieldName = {},
                                   const std::string& extraText = {},
                                   const std::string& indexName = {});

// The message text of code from the current error context (empty pieces without a session),
// cut to 127 characters.
std::string GetEngineErrorText(TEngineErrorCode code);

// The extra text of a corruption raise: where the damage was met.
std::string PageWhere(const std::string& indexName, uint32_t pageNumber);
std::string RecordWhere(int32_t recordNumber);
// The extra text of a corruption code raised because a limit was reached, not damage found.
std::string LimitReached(const std::string& limit);

// The sentence added to the message of a failure after which a table's files may disagree: a
// change failed and could not be taken back completely.
inline constexpr const char* kTableNeedsRepair =
    " The table may be damaged: run korvel verify and korvel repair on it.";
// Rethrows the exception in flight; when filesIntact is false, an Exception (the engine's own
// error included) first gets kTableNeedsRepair added to its message. Only inside a handler.
[[noreturn]] void RethrowChangeFailure(bool filesIntact);

// Raises EKORVELEngineError for a non-zero code without touching the error context.
void CheckEngineResult(TEngineErrorCode code);

// The engine code for a Windows-numbered operating-system error (2 and 3 give 11010, ...).
TEngineErrorCode EngineCodeForOSError(uint32_t osError);

}  // namespace korvel
