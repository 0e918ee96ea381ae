// The editor on Visual FoxPro's binary fields, null flags and
// autonumbers: values shown as typed, checked, written; "Nulo" boxes.
#include <cstring>
#include <string>

#include "dbaselib.h"
#include "fichavista.h"
#include "harness.h"

namespace {

std::string le32(std::int32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
  return bytes;
}

std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

std::string double_bytes(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return le64(bits);
}

class BinaryFields : public UiTest {
 protected:
  void TearDown() override {
    if (window3) on_button26_clicked();
    UiTest::TearDown();
  }

  static Gtk::Entry* value_box(int j) {
    return find<Gtk::Entry>(window3, "entryval" + std::to_string(j));
  }
  static Gtk::CheckButton* null_box(int j) {
    return find<Gtk::CheckButton>(window3, "nulo" + std::to_string(j));
  }
  static std::string shown(int j) {
    Gtk::Entry* box = value_box(j);
    return box ? std::string(box->get_text()) : "<no box>";
  }
  static void edit() {
    click("button20");
    pump();
  }
  static void ok() {
    ASSERT_NE(window3, nullptr);
    click(find_widget(window3, "button25"));
    pump();
  }

  // ENTERO I, DOBLE B, MONEDA Y, CUANDO T, NOMBRE C nullable, CORREO V
  // nullable, and _NullFlags: one record.
  std::string binary_table() {
    TableLayout layout{{{"ENTERO", 'I', 4},
                        {"DOBLE", 'B', 8},
                        {"MONEDA", 'Y', 8},
                        {"CUANDO", 'T', 8},
                        {"NOMBRE", 'C', 5, 0x02},
                        {"CORREO", 'V', 6, 0x02},
                        {"_NullFlags", '0', 1, 0x05}}};
    layout.version = 0x32;
    // 15/06/2010 08:09:10: Julian day 2455363.
    std::string r = " " + le32(-5) + double_bytes(2.5) + le64(123400) +
                    le32(2455363) + le32((8 * 3600 + 9 * 60 + 10) * 1000) +
                    "Ana  " + std::string("abc\0\0\x03", 6);
    // _NullFlags: NOMBRE's null bit is 0, CORREO's length bit 1 (set: abc
    // is shorter than the field) and its null bit 2.
    r += '\x02';
    layout.records = {r};
    return write_table("vfp.dbf", layout);
  }
};

TEST_F(BinaryFields, ValuesShowAsTypedAndAreWrittenChecked) {
  const std::string file = binary_table();
  load(file);
  edit();
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(shown(0), "-5");
  EXPECT_EQ(shown(1), "2.5");
  EXPECT_EQ(shown(2), "12.3400");
  EXPECT_EQ(shown(3), "15/06/2010 08:09:10");
  EXPECT_EQ(shown(4), "Ana");
  EXPECT_EQ(shown(5), "abc");
  for (int j = 0; j < 6; ++j) EXPECT_TRUE(value_box(j)->get_sensitive()) << j;

  const std::string before = read_file(file);
  const struct {
    int field;
    const char* typed;
    const char* says;  // part of the refusal's text
  } refused[] = {
      {0, "2147483648", "-2147483648 a 2147483647"},
      {1, "1e999", "demasiado grande"},
      {2, "1,23456", "cuatro decimales"},
      {3, "31/02/2024 10:00", "DD/MM/AAAA HH:MM:SS"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.typed);
    const std::string was = shown(c.field);
    value_box(c.field)->set_text(c.typed);
    ok();
    ASSERT_EQ(open_boxes().size(), 1u);
    const std::string text = box_text(open_boxes().front());
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find(nombrecampo(0, c.field)), std::string::npos) << text;
    close_all_boxes();
    EXPECT_EQ(read_file(file), before);
    value_box(c.field)->set_text(was);
  }

  value_box(0)->set_text("2147483647");
  value_box(1)->set_text("-0,25");
  value_box(2)->set_text("-7,5");
  value_box(3)->set_text("29/02/2024 23:59");
  value_box(5)->set_text("abcdef");
  ok();
  EXPECT_TRUE(open_boxes().empty());
  EXPECT_EQ(window3, nullptr);
  EXPECT_EQ(leecampo(0, 0, 0), "2147483647");
  EXPECT_EQ(leecampo(0, 0, 1), "-0.25");
  EXPECT_EQ(leecampo(0, 0, 2), "-7.5000");
  EXPECT_EQ(leecampo(0, 0, 3), "29/02/2024 23:59:00");
  // A full varchar has no length byte, and its bit is cleared.
  EXPECT_EQ(leebytes(0, 0, 5), "abcdef");
  EXPECT_EQ(leebytes(0, 0, 6), std::string(1, '\0'));
}

TEST_F(BinaryFields, NuloStoresTheFieldEmptyAndSetsItsBit) {
  const std::string file = binary_table();
  load(file);
  edit();
  ASSERT_NE(window3, nullptr);
  // Only the nullable fields have the box.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(null_box(j), nullptr) << j;
  ASSERT_NE(null_box(4), nullptr);
  ASSERT_NE(null_box(5), nullptr);
  EXPECT_EQ(null_box(4)->get_label(), "Nulo");
  EXPECT_FALSE(null_box(4)->get_active());

  null_box(4)->set_active(true);
  pump();
  EXPECT_FALSE(value_box(4)->get_sensitive());
  ok();
  ASSERT_EQ(window3, nullptr);
  EXPECT_EQ(leebytes(0, 0, 4), "     ");
  EXPECT_EQ(leebytes(0, 0, 6), std::string(1, '\x03'));  // and CORREO's length

  // Opened again: checked, empty; cleared, the typed value is written.
  edit();
  ASSERT_TRUE(null_box(4)->get_active());
  EXPECT_EQ(shown(4), "");
  EXPECT_FALSE(value_box(4)->get_sensitive());
  null_box(4)->set_active(false);
  pump();
  EXPECT_TRUE(value_box(4)->get_sensitive());
  value_box(4)->set_text("Eva");
  null_box(5)->set_active(true);
  ok();
  ASSERT_EQ(window3, nullptr);
  EXPECT_EQ(leebytes(0, 0, 4), "Eva  ");
  EXPECT_EQ(leebytes(0, 0, 5), std::string(6, '\0'));
  EXPECT_EQ(leebytes(0, 0, 6), std::string(1, '\x06'));  // length and null
}

TEST_F(BinaryFields, NuevaNumbersTheRecordAndTheNumberStaysGreyed) {
  TableLayout layout{{{"ID", 'I', 4, 0x0C, 41, 2}, {"NOMBRE", 'C', 5}}};
  layout.version = 0x31;
  layout.records = {" " + le32(39) + "Ana  "};
  const std::string file = write_table("numerada.dbf", layout);
  load(file);
  click("button21");
  pump();
  ASSERT_NE(window3, nullptr);
  EXPECT_EQ(shown(0), "41");
  EXPECT_FALSE(value_box(0)->get_sensitive());
  value_box(1)->set_text("Eva");
  ok();
  EXPECT_EQ(leecampo(0, 1, 0), "41");
  EXPECT_EQ(leecampo(0, 1, 1), "Eva  ");
  // The next value, 43, in the descriptor.
  EXPECT_EQ(read_file(file).substr(32 + 19, 5), le32(43) + "\x02");
}

}  // namespace
