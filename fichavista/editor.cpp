// The record editor: one row of name and value per field of the current record.
#include "fichavista.h"

void on_button20_clicked() {}
