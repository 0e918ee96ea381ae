// The table designer: the field list of a new, empty table.
#include "fichavista.h"

void MenuNew() {}
