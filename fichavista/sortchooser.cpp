// The sort field chooser.
#include "fichavista.h"

void MenuOrdenar1() {}
void MenuOrdenar2() {}
