#pragma once
// The conversion without a window: the same start-up, gate, confirmation and
// reconciled conversion as the window, reported on the terminal with an exit
// code.

#include "app/command_line.h"

namespace torva {

// The question --rehearse asks instead of the conversion's: it too holds the
// converted tables for the whole run.
inline constexpr char16_t kRehearsalConfirmationText[] =
    u"Ensayo: la conversión se ejecuta entera y se revierte al final; mientras dura, las tablas que "
    u"convierte quedan bloqueadas para los demás. ¿Realizar el ensayo?";

// --execute, --rehearse and --preview, on the installed services (a console
// user interface among them). Gives the exit code.
int RunHeadless(const CommandLine& command_line);

}  // namespace torva
