// The key-byte pairs with which password-protected tables scramble their stored bytes.
//
// One pair scrambles the password characters in the data header; the other scrambles the field
// descriptor block, every record, and the index and BLOB files' headers, pages and blocks.
// They are process-wide engine settings with fixed defaults: tables stay readable only by
// processes that use the same values, so change them only to read tables written with others.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

struct TScrambleKeys {
  uint8_t Key1;
  uint8_t Key2;
};

struct TScrambleSettings {
  TScrambleKeys Password{0x4B, 0xB4};
  TScrambleKeys Records{0x5A, 0xA7};
};

// The process-wide settings (defaults above).
TScrambleSettings& ScrambleSettings();

// Scrambles (or unscrambles) one stored piece of any length as a single sweep of the key pair:
// the keys run on across the whole piece, also past 64 KiB.
void ScramblePiece(uint8_t* bytes, size_t length, TScrambleKeys keys);

}  // namespace korvel
