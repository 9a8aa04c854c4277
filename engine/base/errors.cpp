/*
 * Turns an engine error code and the context pieces held by the current file session into message
 * text, and raises the engine exception. RaiseEngineError first writes the pieces into the
 * session, then constructs EKORVELEngineError, whose constructor reads them back through
 * GetEngineErrorText. That order matters because the text is built only from the session.
 * Corruption codes with extra text get a where appended and shortened to fit. The remaining
 * helpers build that extra text, add the repair sentence to failures, and map OS error numbers to
 * engine codes.
 */
#include "engine/base/errors.h"

#include "engine/base/file_session.h"

namespace korvel {
namespace {

struct ErrorPieces {
  std::string F, D, I, X, N;
};

// Without a session every piece is empty except N. N reads "0" so that the unknown-OS-error text
// still shows a number.
ErrorPieces CurrentPieces() {
  ErrorPieces p;
  if (TFileSession* s = CurrentFileSessionOrNull()) {
    p.F = s->ErrorFileName;
    p.D = s->ErrorFieldName;
    p.I = s->ErrorIndexName;
    p.X = s->ErrorExtraText;
    p.N = std::to_string(s->OSErrorCode);
  } else {
    p.N = "0";
  }
  return p;
}

// Codes not listed fall to the generic text. Empty pieces leave a gap, as in "Key not found in
// index  of data file " when no names are stored.
std::string MessageText(TEngineErrorCode code, const ErrorPieces& p) {
  const std::string& F = p.F;
  const std::string& D = p.D;
  const std::string& I = p.I;
  switch (code) {
    case 8705: return "Beginning of file encountered in data file " + F;
    case 8706: return "End of file encountered in data file " + F;
    case 8708: return "Key not found in index " + I + " of data file " + F;
    case 8710: return "Record not found in data file " + F;
    case 8711: return "End of blob data in data file " + F + " reached prematurely";
    case 8961: return "Header information corrupt in data file " + F;
    case 8962: return "Data record buffers corrupt in data file " + F;
    case 8963: return "BLOB block buffers corrupt in data file " + F;
    case 8965: return "Index page buffers corrupt in data file " + F;
    case 9217: return "Error reading from data file " + F;
    case 9218: return "Error writing to data file " + F;
    case 9220: return "Cannot delete data file " + F;
    case 9221: return "Error accessing file header information for data file " + F;
    case 9477: return "Maximum record size exceeded in data file " + F;
    case 9479: return "The data file " + F + " is full and cannot contain any more data";
    case 9482: return "Too many filters defined for data file " + F;
    case 9487:
      return "Maximum or minimum limits on number of indexes or fields in an index exceeded in "
             "data file " + F;
    case 9492:
      return "Maximum or minimum limits on number of fields or field size exceeded in data file " +
             F;
    case 9494: return "Too many blobs opened in data file " + F;
    case 9498:
      return "Too many blob fields or invalid blob block size specified for data file " + F;
    case 9729: return "Duplicate key found in index " + I + " of data file " + F;
    case 9730:
      return "The value for the field " + D + " in data file " + F +
             " is below the minimum allowable value";
    case 9731:
      return "The value for the field " + D + " in data file " + F +
             " is above the maximum allowable value";
    case 9732: return "A value must be provided for the field " + D + " in data file " + F;
    case 9985: return "Invalid field number or name " + D + " specified for data file " + F;
    case 9993:
      return "A primary index is already defined for data file " + F +
             " and cannot be added again";
    case 9998: return "Invalid blob offset into data file " + F + " specified";
    case 10000:
      return "Invalid field definition specified for the field " + D + " in data file " + F;
    case 10006:
      return "Invalid default, min or max validity check, or expression specified for " + D +
             " in data file " + F;
    case 10010: return "The secondary index name is missing or not specified for data file " + F;
    // No blank before "is invalid": the message has always read this way.
    case 10015: return "Password provided for data file " + F + "is invalid";
    case 10022: return "Invalid secondary index name " + I + " specified for data file " + F;
    case 10023:
      return "Invalid field number " + D + " specified in index " + I + " for data file " + F;
    case 10026: return "Invalid key size specified in index " + I + " for data file " + F;
    case 10027: return "The secondary index " + I + " already exists for data file " + F;
    case 10029: return "Invalid blob length in data file " + F;
    case 10030: return "Invalid blob handle for data file " + F + " specified";
    case 10031: return "Data file " + F + " is already in use";
    case 10038: return "Invalid or duplicate field name " + D + " specified for data file " + F;
    case 10050: return "Invalid filter handle specified for data file " + F;
    case 10051: return "Invalid filter expression specified for data file " + F;
    case 10055: return "The primary index cannot be removed from data file " + F;
    case 10241: return "The data file " + F + " is already locked by another user";
    case 10242: return "Cannot unlock data file or record in data file " + F;
    case 10249: return "General lock failure with data file " + F;
    case 10253: return "Data file " + F + " must be opened exclusively";
    case 10258: return "Record in data file " + F + " is in use by another user";
    case 10498: return "Insufficient rights to data file " + F + ", a password is required";
    case 10753: return "Invalid blob field " + D + " specified for data file " + F;
    case 10758: return "KORVEL engine not initialized";
    case 11010: return "Invalid path or file name for data file " + F;
    case 11012: return "Too many files open while attempting to open data file " + F;
    case 11013: return "Access denied to data file " + F;
    case 11014: return "Invalid file handle for data file " + F;
    case 11016:
      return "There is insufficient operating system memory available for the current operation";
    case 11017: return "Invalid length for in-memory data file " + F;
    case 11023:
      return "Access denied to logical operating system device for data file " + F;
    case 11025: return "Data file " + F + " has been moved";
    case 11047:
      return "An unknown operating system error #" + p.N + " occurred with data file " + F;
    case 11949: return "SQL - " + p.X;
    case 12035: return "Data file " + F + " is not the correct version";
    case 12292: return "Invalid field type specified for index " + I + " in data file " + F;
    case 15878:
      return "The language driver for data file " + F + " is not available or installed";
    default: return "Unknown error occurred with data file " + F;
  }
}

// Pieces are kept to 255 characters before they are stored in the session.
std::string ShortString(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }

// These four codes are the only ones whose text can get a where appended.
bool IsCorruptionCode(TEngineErrorCode code) {
  return code == kErrHeaderCorrupt || code == kErrRecordBuffersCorrupt ||
         code == kErrBlobBuffersCorrupt || code == kErrIndexPageCorrupt;
}

// A corruption text with its where appended. The where is what the reader needs most, so when
// the whole would pass the length limit the file name gives way first, keeping its end (the
// file's own name) behind "...".
std::string CorruptionText(TEngineErrorCode code, ErrorPieces p) {
  const std::string where = " (" + p.X + ")";
  std::string text = MessageText(code, p) + where;
  if (text.size() <= kMaxErrorTextLength) return text;
  // Worked example: if the full text is 140 characters, excess is 140 - 127 + 3 = 16. The file
  // name loses its first 16 characters and gains "...", 13 shorter in all, so the rebuilt text is
  // exactly 127.
  const size_t excess = text.size() - kMaxErrorTextLength + 3;  // 3 for the "..."
  // When the file name is no longer than the excess, the text is returned as it is, and
  // GetEngineErrorText then cuts its end, the where included.
  if (excess >= p.F.size()) return text;                        // the where alone is too long
  p.F = "..." + p.F.substr(excess);
  return MessageText(code, p) + where;
}

}  // namespace

std::string GetEngineErrorText(TEngineErrorCode code) {
  // 10758 skips the session lookup, so it works before any session exists; its text uses no piece.
  const ErrorPieces pieces = code == kErrNotInitialized ? ErrorPieces{} : CurrentPieces();
  // A corruption code without extra text gets the plain message, with no empty " ()" appended.
  std::string text = IsCorruptionCode(code) && !pieces.X.empty() ? CorruptionText(code, pieces)
                                                                 : MessageText(code, pieces);
  // This cut covers the non-corruption texts and the case CorruptionText could not shorten.
  if (text.size() > kMaxErrorTextLength) text.resize(kMaxErrorTextLength);
  return text;
}

// The base is built with empty text and the message is set afterwards. errors_ always holds
// exactly one entry, which ErrorCode reads.
EKORVELEngineError::EKORVELEngineError(TEngineErrorCode code) : EDatabaseError("") {
  std::string text = GetEngineErrorText(code);
  errors_.push_back({code, text});
  // For example, code 9218 with file A.DAT gives "KORVEL Engine Error # 9218 Error writing to data
  // file A.DAT".
  SetMessage(kEngineErrorPrefix + std::to_string(code) + " " + text);
}

void RaiseEngineError(TEngineErrorCode code, const std::string& fileName,
                      const std::string& fieldName, const std::string& extraText,
                      const std::string& indexName) {
  if (code != kErrNotInitialized) {
    TFileSession* s = CurrentFileSessionOrNull();
    if (s) {
      // The code is stored too, but OSErrorCode is left as the session has it, so the 11047 text
      // shows whatever number was set before this call.
      s->ErrorCode = code;
      s->ErrorFileName = ShortString(fileName);
      s->ErrorFieldName = ShortString(fieldName);
      s->ErrorIndexName = ShortString(indexName);
      s->ErrorExtraText = ShortString(extraText);
    }
  }
  throw EKORVELEngineError(code);
}

// With filesIntact true the exception leaves unchanged. Otherwise the inner rethrow lets the
// handler catch an Exception by reference, extend its message and rethrow the same object. An
// exception not derived from Exception passes through the inner try untouched.
void RethrowChangeFailure(bool filesIntact) {
  if (filesIntact) throw;
  try {
    throw;
  } catch (Exception& e) {
    e.SetMessage(e.Message() + kTableNeedsRepair);
    throw;
  }
}

std::string PageWhere(const std::string& indexName, uint32_t pageNumber) {
  return "index " + indexName + ", page " + std::to_string(pageNumber);
}

std::string RecordWhere(int32_t recordNumber) { return "record " + std::to_string(recordNumber); }

std::string LimitReached(const std::string& limit) { return "limit reached, not damage: " + limit; }

// No piece is stored here, so the message uses whatever pieces the session still holds from an
// earlier raise, or empty ones.
void CheckEngineResult(TEngineErrorCode code) {
  if (code != 0) throw EKORVELEngineError(code);
}

// Several OS numbers share one engine code; for example, 5, 32 and 65 all give 11013. Every
// unlisted number gives 11047, whose text shows the session's OS error number.
TEngineErrorCode EngineCodeForOSError(uint32_t osError) {
  switch (osError) {
    case 2:
    case 3: return kErrInvalidPath;
    case 4: return kErrTooManyFiles;
    case 5:
    case 32:
    case 65: return kErrAccessDenied;
    case 6: return kErrInvalidFileHandle;
    case 8: return kErrOutOfMemory;
    case 15: return kErrDeviceAccess;
    case 17: return kErrFileMoved;
    default: return kErrUnknownOSError;
  }
}

}  // namespace korvel
