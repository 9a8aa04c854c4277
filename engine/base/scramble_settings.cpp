/*
 * Holds the process-wide scramble settings and feeds long pieces to ScrambleBlock in chunks of at
 * most 0xFFFF bytes.
 */
#include "engine/base/scramble_settings.h"

#include "engine/base/conversions.h"

namespace korvel {

TScrambleSettings& ScrambleSettings() {
  static TScrambleSettings settings;
  return settings;
}

void ScramblePiece(uint8_t* bytes, size_t length, TScrambleKeys keys) {
  uint8_t key1 = keys.Key1, key2 = keys.Key2;
  while (length > 0) {
    const uint16_t piece = uint16_t(length > 0xFFFF ? 0xFFFF : length);
    ScrambleBlock(bytes, piece, key1, key2);
    // Advancing the keys by each chunk's length, modulo 256, continues one sweep.
    key1 = uint8_t(key1 + piece);
    key2 = uint8_t(key2 - piece);
    bytes += piece;
    length -= piece;
  }
}

}  // namespace korvel
