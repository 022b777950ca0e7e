#pragma once
// The copy of the configuration that the suite keeps in the registry, below
// RegistryBaseKey, from which a missing "TORVA.CFG" is restored.

#include <cstdint>
#include <string>
#include <vector>

namespace torva {

// The inner layer's cipher: a 16-bit running key.
struct CipherWords {
  std::uint16_t multiplier = 0;
  std::uint16_t increment = 0;
  std::uint16_t key = 0;  // the running key, starting at the starting key
};

// What the restore works on; process-wide, kept after the restore.
struct RegistryCopyState {
  CipherWords cipher;
  std::uint16_t mask = 0;
  std::vector<std::uint16_t> area;  // the working area, the blob read into it low byte first
};
RegistryCopyState& CopyState();

// The largest "Init Offset" the restore accepts: no real copy comes near it,
// and a larger one would only make the working area huge.
inline constexpr std::int32_t kMaxInitOffset = 1 << 20;

// True when "TORVA.CFG" exists in SysPath or has just been restored from the
// registry copy; false (after the path message when SysPath is empty)
// otherwise. Registry and file errors are raised, not caught.
bool EnsureConfigFile();

// Reads and decodes the registry copy; empty when one of its values is absent.
std::u16string ReadConfigCopy();
// Fills CopyState().cipher from "Out", "Data" and "Buffer".
void ReadCipherWords();
// Unmasks units 0..n of the working area and takes every second unit from
// n - 56 down to index 2.
std::u16string UnmaskCopy(std::int32_t n);
// The inner layer: the first L bytes (L = the text's length) of the text's
// UTF-16LE bytes, deciphered; the result is cut at its first NUL.
std::u16string DecipherCopy(const std::u16string& text, CipherWords& state);

}  // namespace torva
