// The table's index files as the user meets them: named once on opening,
// listed in the information, and the question before the first change that
// would leave one behind: No writes nothing, Sí writes and marks it.
#include "../unit/index_files.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

class Indexes : public UiTest {
 protected:
  std::string table_;

  // clientes.dbf, Visual FoxPro, with the structural CLIENTES.CDX of the
  // tags given.
  void open_table_with_cdx(const std::vector<index_files::Key>& tags) {
    TableLayout layout{{{"NOMBRE", 'C', 10}, {"EDAD", 'N', 3}}};
    layout.version = 0x30;
    layout.records = {record(layout, {"ana", " 31"}),
                      record(layout, {"luis", "  7"})};
    std::string bytes = table_bytes(layout);
    bytes[28] = 1;
    table_ = path("clientes.dbf");
    write_file(table_, bytes);
    write_index("CLIENTES.CDX", index_files::cdx(tags));
    load(table_);
  }

  void write_index(const std::string& name, const index_files::Bytes& bytes) {
    write_file(path(name), std::string(bytes.begin(), bytes.end()));
  }

  // The AVISO of the opening, the variant's before it, gone.
  // The info bar's lines about indexes; no box may tell them, as they
  // need no answer.
  std::string opening_notice() {
    pump();
    for (Gtk::Dialog* box : open_boxes())
      EXPECT_EQ(box_text(box).find("índice"), std::string::npos)
          << box_text(box);
    close_all_boxes();
    std::string text;
    std::istringstream lines{std::string(info_bar_text())};
    for (std::string line; std::getline(lines, line);)
      if (line.find("índice") != std::string::npos)
        text += (text.empty() ? "" : "\n") + line;
    return text;
  }

  Gtk::Dialog* question() {
    wait_until([] { return box_with_grab() != nullptr; }, 2000);
    Gtk::Dialog* box = box_with_grab();
    return box && box->get_name() == "CuadroPregunta" ? box : nullptr;
  }

  std::string information() {
    activate_menu("/Informacion/Informacion");
    const std::string text = box_with_grab() ? box_text(box_with_grab()) : "";
    close_all_boxes();
    return text;
  }
};

const index_files::Key kName{"NOMBRE", "UPPER(NOMBRE)", "", 10};

TEST_F(Indexes, OpeningNamesTheIndexesOnce) {
  open_table_with_cdx({{"EDAD", "EDAD", "", 3}, kName});
  EXPECT_EQ(opening_notice(),
            "La tabla tiene el índice CLIENTES.CDX (etiquetas EDAD, NOMBRE).\n"
            "Fichavista no sabe actualizar índices: antes del primer cambio "
            "que los deje desfasados, preguntará si seguir.");
  const std::string info = information();
  EXPECT_NE(info.find("INDICE CLIENTES.CDX (estructural)\n"
                      "  EDAD: EDAD  Longitud=3\n"
                      "  NOMBRE: UPPER(NOMBRE)  Longitud=10\n"),
            std::string::npos)
      << info;
}

// No writes nothing and asks again next time; Sí writes, and no later
// change of the opening asks; the information then says "desfasado".
TEST_F(Indexes, FirstChangeAsksAndNoWritesNothing) {
  open_table_with_cdx({kName});
  opening_notice();
  const std::string before = read_file(table_);
  click("button21");  // Nueva
  Gtk::Dialog* box = question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box),
            "La tabla tiene el índice CLIENTES.CDX (etiqueta NOMBRE: "
            "UPPER(NOMBRE)), que Fichavista no sabe actualizar. Si sigue, el "
            "índice quedará desfasado y su programa deberá reindexar la "
            "tabla. ¿Seguir?");
  click(find_widget(box, "button_no"));
  pump();
  EXPECT_EQ(read_file(table_), before);
  EXPECT_EQ(numreg[0], 2u);
  EXPECT_EQ(window3, nullptr);  // no editor on a record not added
  EXPECT_EQ(information().find("desfasado"), std::string::npos);

  activate_menu("/Ordenar/Ordenar Descendente");
  ASSERT_NE(window4, nullptr);
  click(find_widget(window4, "button28"));
  box = question();
  ASSERT_NE(box, nullptr);
  click(find_widget(box, "button_si"));
  pump();
  EXPECT_NE(read_file(table_), before);
  EXPECT_EQ(open_boxes().size(), 0u);
  EXPECT_NE(information().find("INDICE CLIENTES.CDX (estructural, desfasado)"),
            std::string::npos);

  click("button21");
  pump();
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(numreg[0], 3u);
}

// The editor's OK asks before it saves; after No the typed value waits in
// the editor, after Sí it is saved and the editor closes. Undoing it then
// asks nothing more.
TEST_F(Indexes, RecordSaveAsksAndKeepsWhatWasTyped) {
  open_table_with_cdx({kName});
  opening_notice();
  const std::string before = read_file(table_);
  click("button20");  // Editar
  ASSERT_NE(window3, nullptr);
  entryval[0]->set_text("zoe");
  on_button25_clicked();
  Gtk::Dialog* box = question();
  ASSERT_NE(box, nullptr);
  click(find_widget(box, "button_no"));
  pump();
  EXPECT_EQ(read_file(table_), before);
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(entryval[0]->get_text(), "zoe");
  on_button25_clicked();
  box = question();
  ASSERT_NE(box, nullptr);
  click(find_widget(box, "button_si"));
  pump();
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(leecampo(0, 0, 0), "zoe       ");
  activate_menu("/Editar/Deshacer");
  pump();
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(read_file(table_), before);
}

// A mark leaves the index in step unless a tag reads DELETED(); a damaged
// index is one Fichavista cannot read, named with what is wrong.
TEST_F(Indexes, MarksAskOnlyForIndexesThatReadThem) {
  open_table_with_cdx({kName});
  opening_notice();
  click("button23");  // Marcar
  pump();
  EXPECT_EQ(question(), nullptr);
  EXPECT_EQ(verdeldb(0, 0), '*');

  index_files::Bytes ntx = index_files::ntx({"", "NOMBRE", "", 10});
  index_files::put16(ntx, 14, 900);
  write_index("clientes.ntx", ntx);
  load(table_);
  EXPECT_NE(opening_notice().find("No se puede leer el índice clientes.ntx: "
                                  "Su longitud de clave (900 bytes) no cabe "
                                  "en sus páginas."),
            std::string::npos);
  const std::string before = read_file(table_);
  click("button24");  // Desmarcar
  Gtk::Dialog* box = question();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box_text(box).find("el índice clientes.ntx (no se puede leer: "),
            std::string::npos)
      << box_text(box);
  click(find_widget(box, "button_no"));
  pump();
  EXPECT_EQ(read_file(table_), before);
}

}  // namespace
