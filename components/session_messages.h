// The texts with which sessions and databases report their own failures (raised as
// EDatabaseError; %s stands for the name in question). Kept in one place so that every raiser
// and every test uses the same words.
#pragma once

#include <string>

namespace korvel::components {

inline constexpr const char* kSessionNameInvalid = "Session name %s is not valid.";
inline constexpr const char* kSessionNameExists = "Session name %s already exists.";
inline constexpr const char* kSessionNameMissing = "Session name is missing.";
inline constexpr const char* kSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* kAutoSessionActive =
    "Cannot perform this operation on the active auto-session.";
inline constexpr const char* kAutoSessionOnly =
    "The active auto-session can be the only active session.";
inline constexpr const char* kAutoSessionExists = "This auto-session already exists.";
inline constexpr const char* kDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* kDatabaseNameInvalid = "Database name %s is not valid.";
inline constexpr const char* kDatabaseNameExists = "Database name %s already exists.";
inline constexpr const char* kDatabaseOpen = "Cannot perform this operation on an open database.";

// The message with its %s replaced by name.
std::string FormatSessionMessage(const char* message, const std::string& name);

// Raises EDatabaseError with the message (its %s, if any, replaced by name).
[[noreturn]] void RaiseSessionError(const char* message, const std::string& name = {});

}  // namespace korvel::components
