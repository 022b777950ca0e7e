#pragma once
// Texts of the suite's windows that this program shows.

namespace torva {

// The module name on the splash window.
inline constexpr char16_t kModuloAdministrativoText[] = u"Módulo administrativo";

}  // namespace torva
