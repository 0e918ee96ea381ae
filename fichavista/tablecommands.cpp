// Information, upper-casing and the daily backup of the open table.
#include "fichavista.h"

void MenuInfodb() {}
void MenuMiMa() {}
void CopiaDia() {}
