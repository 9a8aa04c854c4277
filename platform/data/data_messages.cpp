/*
 * Fills message patterns with their arguments and raises the framework's two exception types.
 * DatabaseErrorFmt and ConvertErrorFmt both run their pattern through FormatMessage before
 * throwing.
 */
#include "platform/data/data_messages.h"

#include "platform/rtl/exceptions.h"

namespace korvel::data {

std::string FormatMessage(const char* pattern, std::initializer_list<std::string> args) {
  std::string result;
  auto next = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    // A marker takes the next argument and skips its letter. Once the arguments run out it adds
    // nothing, so "%s, %s" with only "a" gives "a, ". A "%" before any other character, or at the
    // very end, is copied as is.
    if (*p == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next != args.end()) result += *next++;
      ++p;
    } else if (*p == '%' && p[1] == '%') {
      result += '%';
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

void DatabaseError(const std::string& message) { throw EDatabaseError(message); }

void DatabaseErrorFmt(const char* pattern, std::initializer_list<std::string> args) {
  throw EDatabaseError(FormatMessage(pattern, args));
}

void ConvertErrorFmt(const char* pattern, std::initializer_list<std::string> args) {
  throw EConvertError(FormatMessage(pattern, args));
}

}  // namespace korvel::data
