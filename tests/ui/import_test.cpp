// Archivo › Importar CSV… and Añadir filas de un CSV… worked as a user
// works them: the guesses shown, a name changed, the table written and
// opened; rows added, the ones that do not fit asked about, undone in one
// step.
#include <unistd.h>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Import : public UiTest {
 protected:
  Gtk::Dialog* import_window(const std::string& csv) {
    import_csv_file(csv);
    pump();
    return dynamic_cast<Gtk::Dialog*>(shown_window("dialog_importar"));
  }

  // The Importar button, then the table's name in the save chooser.
  void import_as(Gtk::Dialog* dialog, const std::string& table) {
    dialog->response(Gtk::RESPONSE_OK);
    pump();
    auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(
        shown_window("dialog_importar_tabla"));
    ASSERT_NE(chooser, nullptr);
    choose_and_confirm(chooser, table);
    ASSERT_TRUE(wait_until([] { return pfdb[0] != nullptr; }, 20000));
  }
};

TEST_F(Import, TheWindowShowsTheGuessesAndWritesTheFieldsAsEdited) {
  const std::string csv = path("clientes.csv");
  write_file(csv,
             "Nombre;Población;Saldo;Alta\r\n"
             "\"Muñoz, Ana\";Málaga;12,50;01/02/2020\r\n"
             "Luis;\"León\r\nNorte\";-3;2021-12-31\r\n");
  Gtk::Dialog* dialog = import_window(csv);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(find<Gtk::ComboBoxText>(dialog, "combo_separador")
                ->get_active_row_number(),
            1);
  EXPECT_TRUE(find<Gtk::CheckButton>(dialog, "check_cabecera")->get_active());
  EXPECT_EQ(find<Gtk::ComboBoxText>(dialog, "combo_codigo_csv")->get_active_id(),
            "UTF-8");
  struct Expected {
    const char* name;
    int type;  // row of C, N, D, L
    int length, decimals;
  };
  const Expected expected[] = {
      {"NOMBRE", 0, 11, 0}, {"POBLACION", 0, 11, 0}, {"SALDO", 1, 5, 2},
      {"ALTA", 2, 8, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(find<Gtk::Entry>(dialog, "entry_nombre_" + n)->get_text(),
              expected[i].name);
    EXPECT_EQ(find<Gtk::ComboBoxText>(dialog, "combo_tipo_" + n)
                  ->get_active_row_number(),
              expected[i].type);
    EXPECT_EQ(find<Gtk::SpinButton>(dialog, "spin_ancho_" + n)
                  ->get_value_as_int(),
              expected[i].length);
    EXPECT_EQ(find<Gtk::SpinButton>(dialog, "spin_decimales_" + n)
                  ->get_value_as_int(),
              expected[i].decimals);
  }
  EXPECT_EQ(find<Gtk::Label>(dialog, "celda_1_0")->get_text(), "Muñoz, Ana");

  find<Gtk::Entry>(dialog, "entry_nombre_2")->set_text("ciudad");
  find<Gtk::SpinButton>(dialog, "spin_ancho_1")->set_value(30);
  import_as(dialog, path("clientes.dbf"));
  EXPECT_EQ(nombredb[0], path("clientes.dbf"));
  EXPECT_EQ(nombrecampo(0, 1), "CIUDAD");
  EXPECT_EQ(tamareg[0], 30);
  EXPECT_EQ(numreg[0], 2u);
  EXPECT_EQ(leecampo(0, 1, 1), "León Norte");
  EXPECT_EQ(read_file(path("clientes.cpg")), "UTF-8");
}

TEST_F(Import, AHeaderWithARepeatedNameIsToldAndANameLeftInvalidRefused) {
  const std::string csv = path("repetidos.csv");
  write_file(csv, "Código,Código,\n1,2,3\n");
  Gtk::Dialog* dialog = import_window(csv);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(find<Gtk::Label>(dialog, "label_importar_problema")->get_text(),
            "Línea 1, columna 2: la cabecera repite el nombre «Código» de la "
            "columna 1\nRevise los nombres de los campos.");
  EXPECT_EQ(find<Gtk::Entry>(dialog, "entry_nombre_2")->get_text(), "CODIGO_2");
  EXPECT_EQ(find<Gtk::Entry>(dialog, "entry_nombre_3")->get_text(), "CAMPO3");
  find<Gtk::Entry>(dialog, "entry_nombre_2")->set_text("codigo");
  dialog->response(Gtk::RESPONSE_OK);
  pump();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes()[0]),
            "Columna 2, «CODIGO»: el nombre está repetido");
  EXPECT_EQ(shown_window("dialog_importar_tabla"), nullptr);
}

TEST_F(Import, RowsThatDoNotFitAreAskedAboutAndTheAppendUndoneInOneStep) {
  TableLayout layout{{{"NOMBRE", 'C', 6}, {"EDAD", 'N', 3}}};
  layout.records = {record(layout, {"Ana", " 30"})};
  const std::string table = write_table("socios.dbf", layout);
  const std::string before = read_file(table);
  load(table);
  close_all_boxes();
  const std::string csv = path("nuevos.csv");
  write_file(csv, "edad,nombre\n41,Luis\n1000,Pedro\n7,Bartolomeo\n5,Eva\n");
  append_csv_file(csv);
  pump();
  ASSERT_EQ(open_boxes().size(), 1u);
  EXPECT_EQ(box_text(open_boxes()[0]),
            "2 filas no caben en la tabla:\n"
            "Línea 3, columna 1: «1000» no cabe en 3 cifras con 0 decimales\n"
            "Línea 4, columna 2: el valor ocupa 10 bytes y el campo solo tiene "
            "6 (NOMBRE)\n\n¿Añadir las otras 2 y saltar esas?");
  EXPECT_EQ(read_file(table), before);
  click(find_widget(open_boxes()[0], "button_si"));
  ASSERT_TRUE(wait_until([] { return numreg[0] == 3; }));
  EXPECT_EQ(leecampo(0, 2, 0), "Eva   ");
  EXPECT_EQ(leecampo(0, 1, 1), " 41");
  close_all_boxes();
  ASSERT_EQ(deshacerdb(0), 0);
  EXPECT_EQ(read_file(table), before);
}

}  // namespace
