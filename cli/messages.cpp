/*
 * Builds the lines korvel adds under an engine error and shortens the values a message echoes.
 * EngineErrorDetails reads the engine's current file session for the error's extra text and file
 * name, and asks AccessDeniedHint for a likely cause. WithShortValues cuts each quoted value with
 * ShortValue and Head, so no cut ends inside a UTF-8 character.
 */
#include "cli/messages.h"

#include "engine/base/file_session.h"
#include "platform/file_system.h"

namespace korvel::cli {
namespace {

// The first length bytes of text, not ending inside a UTF-8 sequence.
std::string Head(const std::string& text, size_t length) {
  if (text.size() <= length) return text;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

std::string ShortValue(const std::string& value) {
  if (value.size() <= kMaxEchoedValueLength) return value;
  return Head(value, kMaxEchoedValueLength) + "...";
}

std::string AccessDeniedHint(const TFailureContext& context, const std::string& fileName) {
  // An empty name means there is no session context, and the file system is not asked. A create
  // that fails on an existing file is told apart from one the folder refuses.
  const bool exists = !fileName.empty() && platform::FileExists(fileName);
  if (context.Command == "create") {
    if (exists)
      return "hint: " + fileName + " exists already; create never replaces a table: choose "
             "another name or remove the old table's files first";
    return "hint: the folder does not let korvel make the table's files";
  }
  bool readOnly = false;
  if (exists && platform::GetReadOnlyAttribute(fileName, readOnly) && readOnly)
    return "hint: " + fileName + " is read-only";
  return "hint: the table is probably in use: another process has it open exclusively (or, for a "
         "command that needs the table to itself, has it open at all)";
}

}  // namespace

std::vector<std::string> EngineErrorDetails(const EKORVELEngineError& e,
                                            const TFailureContext& context) {
  std::vector<std::string> lines;
  const TFileSession* session = EngineInitialized() ? GetCurrentFileSession() : nullptr;
  // The session's details belong to e only when its stored code matches. Otherwise they may
  // describe an earlier failure, so they are left out.
  const bool ownContext = session && session->ErrorCode == e.ErrorCode();
  // 11949 shows its extra text itself.
  if (ownContext && !session->ErrorExtraText.empty() && e.ErrorCode() != kErrSQL)
    lines.push_back(session->ErrorExtraText);
  if (e.ErrorCode() == kErrAccessDenied)
    lines.push_back(AccessDeniedHint(context, ownContext ? session->ErrorFileName : ""));
  // A text at the engine's length limit was cut, most likely inside the file name.
  if (!e.Errors().empty() && e.Errors()[0].Message.size() >= kMaxErrorTextLength &&
      !context.Table.empty())
    lines.push_back("table: " + context.Table);
  return lines;
}

std::string WithShortValues(const std::string& message) {
  std::string result;
  size_t at = 0;
  while (at < message.size()) {
    const size_t open = message.find('\'', at);
    if (open == std::string::npos) {
      result.append(message, at, std::string::npos);
      break;
    }
    size_t close = message.find('\'', open + 1);
    // An unclosed quote takes the rest of the message as the value, and no closing quote is added.
    if (close == std::string::npos) close = message.size();
    const std::string value = message.substr(open + 1, close - open - 1);
    result.append(message, at, open - at);
    result += "'" + ShortValue(value);
    if (close < message.size()) result += "'";
    // Example: a 100-byte value becomes its first 60 bytes (fewer if that splits a character),
    // "...", the closing quote and " (100 bytes)".
    if (value.size() > kMaxEchoedValueLength)
      result += " (" + std::to_string(value.size()) + " bytes)";
    at = close + 1;
  }
  if (result.size() > kMaxMessageLength) result = Head(result, kMaxMessageLength) + "...";
  return result;
}

}  // namespace korvel::cli
