// Commands whose windows are still to come; wired now so that the menu,
// toolbar and panel are complete.
#include "fichavista.h"

void MenuNew() {}
void CopiaDia() {}
void MenuBuscar() {}
void MenuMiMa() {}
void MenuOrdenar1() {}
void MenuOrdenar2() {}
void MenuInfodb() {}
void on_button20_clicked() {}
void on_Buscar_clicked() {}
void on_Siguiente_clicked() {}
void on_combo_entry1_changed() {}
void on_entry3_activate() {}
