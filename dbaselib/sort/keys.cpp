#include "sort/keys.h"

namespace dbase_internal::sorting {

KeyKind key_kind(int slot, int field) {
  switch (clasecampo(slot, field)) {
    case kNumero:
      return KeyKind::kDecimal;
    case kEntero:
    case kAutonum:
      return KeyKind::kInt32;
    case kDoble:
      return KeyKind::kDouble;
    case kMoneda:
      return KeyKind::kInt64;
    case kFechaHora:
      return KeyKind::kDateTime;
    default:
      return KeyKind::kBytes;
  }
}

}  // namespace dbase_internal::sorting
