// The search controls of the browser panel.
#include "fichavista.h"

void MenuBuscar() {}
void on_Buscar_clicked() {}
void on_Siguiente_clicked() {}
void on_combo_entry1_changed() {}
void on_entry3_activate() {}
