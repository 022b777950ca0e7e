#pragma once
// The program's name and version as others see them: the server (the
// application name of its sessions) and the record of a conversion.

// The project's version, given by the build.
#ifndef TORVA_PROGRAM_VERSION
#error "the build defines TORVA_PROGRAM_VERSION"
#endif

namespace torva {

inline constexpr char16_t kProgramVersion[] = u"" TORVA_PROGRAM_VERSION;

// What a database administrator sees as the program of our sessions.
inline constexpr char16_t kApplicationName[] = u"torva-convertidor " TORVA_PROGRAM_VERSION;

}  // namespace torva
