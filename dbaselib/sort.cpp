#include "internal.h"

int ordenardb(int, int, int) { return -1; }
