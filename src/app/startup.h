#pragma once
// The order in which the program comes to life and ends.

namespace torva {

inline constexpr char16_t kApplicationTitle[] = u"TORVA Enterprise";
inline constexpr char16_t kHelpFileName[] = u"TORVA.HLP";
inline constexpr char16_t kStyleName[] = u"Torva Blue";

// Process initialisation, before any window: the shared settings' start values.
void InitializeProcess();
// Releases what InitializeProcess set up, in reverse order.
void FinalizeProcess();

// The start-up sequence on the installed application object: look, title,
// help file, conversion window as main window, message loop. Gives the exit
// code, 0.
int RunStartupSequence();

}  // namespace torva
