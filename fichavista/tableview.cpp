// The table view beside the record panel: one row per record of slot 0 and
// one column per field. A tree view would keep a node for every row, too
// much at millions of records, so the list holds only the rows that fit on
// screen (a page) and a scroll bar of its own moves the page over the
// table; each row is read from the library when it is drawn.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "codepage.h"
#include "dbaselib.h"
#include "fichavista.h"
#include "filter.h"
#include "i18n.h"
#include "tablerows.h"
#include "widgets.h"

Gtk::TreeView* tabla1 = nullptr;

namespace {

Gtk::TreePath row_path(int row) {
  Gtk::TreePath path;
  path.push_back(row);
  return path;
}

// The page of the view as a list model: row i is row top + i of the view,
// every column text. The interface comes before Glib::Object, so that the
// type is made with it.
class PageModel : public Gtk::TreeModel, public Glib::Object {
 public:
  static Glib::RefPtr<PageModel> create(const TableRows* rows, int columns) {
    return Glib::RefPtr<PageModel>(new PageModel(rows, columns));
  }

  std::uint32_t top() const { return top_; }
  int count() const { return count_; }

  // Shows `count` rows from row `top` of the view; every row shown is
  // drawn afresh.
  void show(std::uint32_t top, int count) {
    top_ = top;
    while (count_ > count) {
      --count_;
      row_deleted(row_path(count_));
    }
    while (count_ < count) {
      ++count_;
      iterator iter;
      set_row(iter, count_ - 1);
      row_inserted(row_path(count_ - 1), iter);
    }
    for (int row = 0; row < count_; ++row) {
      iterator iter;
      set_row(iter, row);
      row_changed(row_path(row), iter);
    }
  }

 protected:
  PageModel(const TableRows* rows, int columns)
      : Glib::ObjectBase(typeid(PageModel)),
        Gtk::TreeModel(),
        Glib::Object(),
        rows_(rows),
        columns_(columns) {}

  Gtk::TreeModelFlags get_flags_vfunc() const override {
    return Gtk::TREE_MODEL_LIST_ONLY;
  }
  int get_n_columns_vfunc() const override { return columns_; }
  GType get_column_type_vfunc(int) const override { return G_TYPE_STRING; }

  void get_value_vfunc(const iterator& iter, int column,
                       Glib::ValueBase& value) const override {
    Glib::Value<Glib::ustring> text;
    text.init(Glib::Value<Glib::ustring>::value_type());
    // Short of memory the cell shows empty: the view must get a string.
    try {
      if (const auto row = row_of(iter))
        text.set(rows_->cell(top_ + static_cast<std::uint32_t>(*row), column));
    } catch (const std::bad_alloc&) {
    }
    value.init(text.gobj());
  }

  bool iter_next_vfunc(const iterator& iter,
                       iterator& next) const override {
    const auto row = row_of(iter);
    return row && set_row(next, *row + 1);
  }
  bool get_iter_vfunc(const Path& path, iterator& iter) const override {
    return path.size() == 1 && set_row(iter, path[0]);
  }
  bool iter_children_vfunc(const iterator&, iterator& iter) const override {
    return invalid(iter);
  }
  bool iter_parent_vfunc(const iterator&, iterator& iter) const override {
    return invalid(iter);
  }
  bool iter_nth_child_vfunc(const iterator&, int,
                            iterator& iter) const override {
    return invalid(iter);
  }
  bool iter_nth_root_child_vfunc(int n, iterator& iter) const override {
    return set_row(iter, n);
  }
  bool iter_has_child_vfunc(const iterator&) const override { return false; }
  int iter_n_children_vfunc(const iterator&) const override { return 0; }
  int iter_n_root_children_vfunc() const override { return count_; }
  Path get_path_vfunc(const iterator& iter) const override {
    const auto row = row_of(iter);
    return row ? row_path(*row) : Path();
  }

 private:
  bool set_row(iterator& iter, int row) const {
    if (row < 0 || row >= count_) return invalid(iter);
    iter.set_stamp(stamp_);
    iter.gobj()->user_data = GINT_TO_POINTER(row);
    return true;
  }
  static bool invalid(iterator& iter) {
    iter.set_stamp(0);
    return false;
  }
  std::optional<int> row_of(const iterator& iter) const {
    if (iter.get_stamp() != stamp_) return std::nullopt;
    const int row = GPOINTER_TO_INT(iter.gobj()->user_data);
    if (row < 0 || row >= count_) return std::nullopt;
    return row;
  }

  const TableRows* rows_;
  int columns_;
  int stamp_ = g_random_int_range(1, G_MAXINT);
  std::uint32_t top_ = 0;
  int count_ = 0;
};

struct View {
  bool alive = true;  // its widgets still exist
  Gtk::Widget* panel = nullptr;
  Gtk::Box* part = nullptr;  // the filter bar, the list and its scroll bar
  Gtk::ScrolledWindow* scroller = nullptr;
  Gtk::TreeView* tree = nullptr;
  Glib::RefPtr<Gtk::Adjustment> position;

  TableRows rows{0};
  Glib::RefPtr<PageModel> model;
  // What the columns were made for.
  std::uint64_t table = 0, version = 0;
  int columns = -1;
  std::optional<std::uint32_t> current;  // the row of record yy
  std::uint32_t top = 0;
  int page = 20;  // rows that fit
  // The column the rows are ordered by (0: the file's order) and how.
  int sorted_by = 0;
  bool descending = false;
  double wheel = 0;  // smooth scrolling not yet a whole row
  bool updating = false;

  // The filter bar and the conditions the rows meet, joined with "y".
  Gtk::ComboBoxText* filter_field = nullptr;
  Gtk::ComboBoxText* filter_operator = nullptr;
  Gtk::Entry* filter_value = nullptr;
  Gtk::Label* filter_status = nullptr;
  Gtk::Label* filter_outside = nullptr;  // the record shown is not a row
  std::vector<FilterCondition> conditions;
};

std::unique_ptr<View> view;
// Ver › Tabla and Ver › Ficha; the menu bar is built before the view.
Gtk::CheckMenuItem* table_item = nullptr;
Gtk::CheckMenuItem* panel_item = nullptr;

// A column about as wide as its values, within reason.
int column_width(int column) {
  const int characters =
      column == 0 ? std::max(3, static_cast<int>(std::to_string(numreg[0]).size()) + 2)
                  : std::max<int>(tamareg[(column - 1) * 2],
                                  static_cast<int>(nombrecampo(0, column - 1).size()));
  return std::clamp(characters, 3, 40) * 8 + 12;
}

void on_header_clicked(int column);

void build_columns() {
  Gtk::TreeView* tree = view->tree;
  tree->set_fixed_height_mode(false);
  tree->remove_all_columns();
  view->columns = view->rows.columns();
  view->model = PageModel::create(&view->rows, std::max(view->columns, 1));
  view->top = 0;
  tree->set_model(view->model);
  for (int c = 0; c < view->columns; ++c) {
    auto* column = Gtk::manage(new Gtk::TreeViewColumn());
    auto* cell = Gtk::manage(new Gtk::CellRendererText());
    if (c == 0) cell->property_xalign() = 1.0;
    column->pack_start(*cell, true);
    column->add_attribute(*cell, "text", c);
    const Glib::ustring title = view->rows.header(c);
    column->set_title(title);
    auto* label = new_label(title.c_str(), ("tabla1_col" + std::to_string(c)).c_str());
    const Glib::ustring tip = view->rows.header_tooltip(c);
    if (!tip.empty()) label->set_tooltip_text(tip);
    column->set_widget(*label);
    column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    column->set_fixed_width(column_width(c));
    column->set_resizable(true);
    // Nº goes back to the file's order; memo and object fields have none.
    if (c == 0 || ordenablecampo(0, c - 1)) {
      column->set_clickable(true);
      column->signal_clicked().connect([c] { on_header_clicked(c); });
    }
    tree->append_column(*column);
  }
  view->sorted_by = 0;
  tree->set_fixed_height_mode(true);
  view->table = tabladb[0];
  view->version = versiondb[0];
}

// Rows that fit below the headers, from the height of a row drawn.
int rows_that_fit() {
  Gtk::TreeView* tree = view->tree;
  const int height = view->scroller->get_allocated_height();
  int header = 0;
  if (tree->get_realized()) {
    int x = 0;
    tree->convert_bin_window_to_widget_coords(0, 0, x, header);
  }
  int row_height = 0;
  if (view->model && view->model->count() > 0 && tree->get_column(0)) {
    Gdk::Rectangle area;
    tree->get_background_area(row_path(0), *tree->get_column(0), area);
    row_height = area.get_height();
  }
  if (row_height <= 0) {
    int w = 0;
    tree->create_pango_layout("Ág")->get_pixel_size(w, row_height);
    row_height += 8;
  }
  // Space for a horizontal scroll bar, so that the last row is never under it.
  const int bar = 16;
  return std::max(1, (height - header - bar) / row_height);
}

void show_page() {
  const std::uint32_t size = view->rows.size();
  const auto page = static_cast<std::uint32_t>(view->page);
  const std::uint32_t last_top = size > page ? size - page : 0;
  view->top = std::min(view->top, last_top);
  const int count = static_cast<int>(std::min<std::uint32_t>(page, size - view->top));
  view->updating = true;
  view->position->configure(view->top, 0, size, 1, std::max(1, view->page - 1),
                            std::min(page, std::max<std::uint32_t>(size, 1)));
  if (view->model) view->model->show(view->top, count);
  auto selection = view->tree->get_selection();
  if (view->current && *view->current >= view->top &&
      *view->current < view->top + static_cast<std::uint32_t>(count)) {
    const Gtk::TreePath path = row_path(static_cast<int>(*view->current - view->top));
    view->tree->set_cursor(path);
    selection->select(path);
  } else {
    selection->unselect_all();
  }
  view->updating = false;
}

void keep_current_in_page() {
  if (!view->current) return;
  const std::uint32_t row = *view->current;
  const auto page = static_cast<std::uint32_t>(view->page);
  if (row < view->top) view->top = row;
  if (row >= view->top + page) view->top = row - page + 1;
}

// The panel goes to the record of the view's row, and the view follows it.
void select_row(std::uint32_t row) {
  if (row >= view->rows.size()) return;
  yy = static_cast<std::int32_t>(view->rows.record_at(row));
  verficha(yy, 0);
}

void move_by(std::int64_t rows) {
  const std::uint32_t size = view->rows.size();
  if (size == 0) return;
  const std::int64_t from = view->current ? *view->current : view->top;
  select_row(static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(from + rows, 0, std::int64_t(size) - 1)));
}

bool on_key(GdkEventKey* key) {
  const std::int64_t page = view->page;
  switch (key->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      move_by(-1);
      return true;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      move_by(1);
      return true;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      move_by(-page);
      return true;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      move_by(page);
      return true;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      move_by(-std::int64_t(view->rows.size()));
      return true;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      move_by(view->rows.size());
      return true;
    default:
      return false;
  }
}

void scroll_to(double top) {
  const double last = std::max(0.0, double(view->rows.size()) - view->page);
  view->top = static_cast<std::uint32_t>(std::clamp(top, 0.0, last));
  show_page();
}

// The wheel moves the page, three rows a notch; sideways is the scrolled
// window's.
bool on_scroll(GdkEventScroll* event) {
  double rows = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      rows = -3;
      break;
    case GDK_SCROLL_DOWN:
      rows = 3;
      break;
    case GDK_SCROLL_SMOOTH:
      if (std::abs(event->delta_x) > std::abs(event->delta_y)) return false;
      view->wheel += event->delta_y * 3;
      rows = std::trunc(view->wheel);
      view->wheel -= rows;
      break;
    default:
      return false;
  }
  if (rows != 0) scroll_to(double(view->top) + rows);
  return true;
}

void on_selection_changed() {
  if (view->updating || !view->model) return;
  const auto selected = view->tree->get_selection()->get_selected();
  if (!selected) return;
  const Gtk::TreePath path = view->model->get_path(selected);
  if (path.size() != 1) return;
  const std::uint32_t row = view->top + static_cast<std::uint32_t>(path[0]);
  if (view->current != row) select_row(row);
}

// Enter or a double click: the editor on that record.
void on_row_activated(const Gtk::TreePath& path, Gtk::TreeViewColumn*) {
  if (path.size() != 1) return;
  select_row(view->top + static_cast<std::uint32_t>(path[0]));
  on_button20_clicked();
}

// The page grows and shrinks with the window, once the allocation is over.
void on_resized(Gtk::Allocation&) {
  Glib::signal_idle().connect_once(sigc::track_obj(
      [] {
        if (!view || !view->alive) return;
        const int fit = rows_that_fit();
        if (fit == view->page) return;
        view->page = fit;
        keep_current_in_page();
        show_page();
      },
      *view->tree));
}

void show_sort_indicator() {
  for (int c = 0; c < view->columns; ++c) {
    Gtk::TreeViewColumn* column = view->tree->get_column(c);
    if (!column) continue;
    column->set_sort_indicator(c == view->sorted_by && c > 0);
    column->set_sort_order(view->descending ? Gtk::SORT_DESCENDING
                                            : Gtk::SORT_ASCENDING);
  }
}

// A header orders the rows by its field, ascending, then descending, then
// in the file's order again; the file is not touched. The order is the one
// Ordenar would write, so that saving it changes nothing on screen.
void on_header_clicked(int column) {
  if (!view || !view->alive || !pfdb[0]) return;
  const bool descending = column == view->sorted_by && !view->descending;
  if (column == 0 || (column == view->sorted_by && view->descending)) {
    view->rows.set_order({});
    view->sorted_by = 0;
    view->descending = false;
  } else {
    std::vector<std::uint32_t> order;
    const int field = column - 1;
    if (con_progreso(_("Ordenando la vista"), [&] {
          return ordendb(field, 0, descending ? 1 : 0, &order);
        }) != 0) {
      report_failure(_("Ordenar la vista"), _("No se ha ordenado la vista."),
                     _("No hay memoria suficiente para ordenar la vista."));
      return;
    }
    view->rows.set_order(std::move(order));
    view->sorted_by = column;
    view->descending = descending;
  }
  show_sort_indicator();
  verficha(yy, 0);
}

// "N de M fichas" while a filter is on, nothing otherwise.
void show_filter_status() {
  if (!view->rows.filtered()) {
    view->filter_status->set_text("");
    return;
  }
  const std::uint32_t shown = view->rows.size();
  view->filter_status->set_text(i18n::compose(
      P_("%1 de %2 ficha", "%1 de %2 fichas", numreg[0]),
      std::to_string(shown), std::to_string(numreg[0])));
}

// Said while the panel shows a record the filter leaves out: one typed by
// number or found by Buscar.
void show_outside_filter() {
  Glib::ustring text;
  if (view->rows.filtered() && pfdb[0] && yy >= 0 && !view->current)
    text = i18n::compose(_("La ficha %1 no está entre las filtradas."),
                         std::to_string(std::int64_t{yy} + 1));
  view->filter_outside->set_text(text);
  view->filter_outside->set_visible(!text.empty());
}

void fill_filter_fields() {
  view->filter_field->remove_all();
  view->filter_field->append(_("Todos"));
  for (const Glib::ustring& name : shown_field_names())
    view->filter_field->append(name);
  view->filter_field->set_active(0);
}

// The condition the bar holds, with the ones already on.
void on_add_condition() {
  if (!view || !view->alive || !pfdb[0]) return;
  FilterCondition condition;
  condition.field = view->filter_field->get_active_row_number() - 1;
  condition.op = static_cast<FilterOperator>(
      std::max(0, view->filter_operator->get_active_row_number()));
  condition.value = view->filter_value->get_text();
  std::vector<FilterCondition> conditions = view->conditions;
  conditions.push_back(condition);
  std::vector<std::uint32_t> records;
  Glib::ustring refusal;
  if (con_progreso(
          _("Filtrando"),
          [&] {
            return filter_records(0, conditions, &records, &refusal,
                                  &cancel_requested)
                       ? 0
                       : -1;
          },
          true) != 0) {
    // Cancelled, the rows and the conditions stay as they were.
    if (!refusal.empty())
      CuadroOk(_("Filtro"), refusal, kIconWarning);
    else if (fallodb != ECANCELED)
      report_failure(_("Filtro"), _("No se ha filtrado la tabla."),
                     _("No hay memoria suficiente para filtrar la tabla."));
    return;
  }
  view->conditions = std::move(conditions);
  view->rows.set_filter(std::move(records));
  show_filter_status();
  verficha(yy, 0);
}

void on_remove_filter() {
  if (!view || !view->alive) return;
  view->conditions.clear();
  view->rows.set_filter(std::nullopt);
  show_filter_status();
  verficha(yy, 0);
}

// Está vacío and no está vacío take no value.
void on_operator_changed() {
  const auto op = static_cast<FilterOperator>(
      view->filter_operator->get_active_row_number());
  view->filter_value->set_sensitive(op != FilterOperator::kEmpty &&
                                    op != FilterOperator::kNotEmpty);
}

// Two rows, so that the bar fits beside the panel: the condition, then its
// buttons and the count.
Gtk::Box* new_filter_bar() {
  Gtk::Box* bar = new_box(Gtk::ORIENTATION_VERTICAL, "vbox_filtro");
  bar->set_spacing(2);
  Gtk::Box* condition = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox_filtro");
  condition->set_spacing(4);
  Gtk::Box* buttons = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox_filtro_botones");
  buttons->set_spacing(4);
  bar->pack_start(*condition, false, false, 0);
  bar->pack_start(*buttons, false, false, 0);
  view->filter_field = named(Gtk::manage(new Gtk::ComboBoxText()), "combo_filtro_campo");
  accessible_name(view->filter_field, _("Campo del filtro"));
  view->filter_operator =
      named(Gtk::manage(new Gtk::ComboBoxText()), "combo_filtro_condicion");
  accessible_name(view->filter_operator, _("Condición del filtro"));
  for (const Glib::ustring& name : filter_operator_names())
    view->filter_operator->append(name);
  view->filter_operator->set_active(0);
  view->filter_value = named(Gtk::manage(new Gtk::Entry()), "entry_filtro_valor");
  accessible_name(view->filter_value, _("Valor del filtro"));
  view->filter_value->set_width_chars(6);
  auto* add = named(Gtk::manage(new Gtk::Button(_("A_ñadir condición"), true)),
                    "button_filtro_anadir");
  auto* remove = named(Gtk::manage(new Gtk::Button(_("_Quitar filtro"), true)),
                       "button_filtro_quitar");
  view->filter_status = new_label("", "label_filtro_fichas");
  view->filter_outside = new_label("", "label_filtro_fuera");
  condition->pack_start(*view->filter_field, false, false, 0);
  condition->pack_start(*view->filter_operator, false, false, 0);
  condition->pack_start(*view->filter_value, true, true, 0);
  buttons->pack_start(*add, false, false, 0);
  buttons->pack_start(*remove, false, false, 0);
  buttons->pack_start(*view->filter_status, false, false, 8);
  // A line of its own, shown only when it says something.
  view->filter_outside->set_xalign(0);
  view->filter_outside->set_line_wrap(true);
  view->filter_outside->set_no_show_all(true);
  bar->pack_start(*view->filter_outside, false, false, 0);
  add->signal_clicked().connect(&on_add_condition);
  view->filter_value->signal_activate().connect(&on_add_condition);
  remove->signal_clicked().connect(&on_remove_filter);
  view->filter_operator->signal_changed().connect(&on_operator_changed);
  return bar;
}

void apply_visibility() {
  if (!view || !view->alive || !table_item || !panel_item) return;
  const bool table = table_item->get_active();
  const bool panel = panel_item->get_active();
  view->part->set_visible(table);
  view->panel->set_visible(panel);
  // One of them stays.
  table_item->set_sensitive(panel);
  panel_item->set_sensitive(table);
}

}  // namespace

Gtk::Widget* place_beside_table_view(Gtk::Widget* panel) {
  if (view) view->alive = false;
  view = std::make_unique<View>();
  view->panel = panel;
  auto* paned = named(Gtk::manage(new Gtk::Paned(Gtk::ORIENTATION_HORIZONTAL)),
                      "paned_vista");
  paned->set_wide_handle(true);
  accessible_name(paned, _("Divisor entre la ficha y la tabla"));
  paned->pack1(*panel, false, false);
  // The panel's buttons and its field list at their widths; the view takes
  // the rest.
  paned->set_position(440);

  view->part = new_box(Gtk::ORIENTATION_VERTICAL, "vbox_tabla");
  paned->pack2(*view->part, true, true);
  view->part->pack_start(*new_filter_bar(), false, false, 2);
  Gtk::Box* list = new_box(Gtk::ORIENTATION_HORIZONTAL, "hbox_tabla");
  view->part->pack_start(*list, true, true, 0);
  view->scroller = named(Gtk::manage(new Gtk::ScrolledWindow()), "scrolledwindow_tabla");
  view->scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_EXTERNAL);
  view->scroller->set_size_request(200, -1);
  accessible_name(view->scroller, _("Tabla: una fila por ficha"));
  list->pack_start(*view->scroller, true, true, 0);
  view->tree = tabla1 = named(Gtk::manage(new Gtk::TreeView()), "tabla1");
  view->tree->set_enable_search(false);
  view->tree->set_headers_visible(true);
  view->tree->get_selection()->set_mode(Gtk::SELECTION_SINGLE);
  accessible_name(view->tree, _("Tabla de fichas"));
  view->scroller->add(*view->tree);
  view->position = Gtk::Adjustment::create(0, 0, 1, 1, 10, 1);
  auto* bar = named(Gtk::manage(new Gtk::Scrollbar(view->position,
                                                   Gtk::ORIENTATION_VERTICAL)),
                    "scrollbar_tabla");
  list->pack_start(*bar, false, false, 0);

  view->tree->signal_key_press_event().connect(&on_key, false);
  view->scroller->signal_scroll_event().connect(&on_scroll, false);
  bar->signal_scroll_event().connect(&on_scroll, false);
  view->tree->get_selection()->signal_changed().connect(&on_selection_changed);
  view->tree->signal_row_activated().connect(&on_row_activated);
  view->scroller->signal_size_allocate().connect(&on_resized);
  view->position->signal_value_changed().connect([] {
    if (view && view->alive && !view->updating)
      scroll_to(std::floor(view->position->get_value()));
  });
  view->tree->add_destroy_notify_callback(nullptr, [](void*) -> void* {
    if (view) view->alive = false;
    tabla1 = nullptr;
    return nullptr;
  });
  return paned;
}

void show_in_table_view() {
  if (!view || !view->alive) return;
  view->rows.reload();
  if (view->table != tabladb[0] || view->version != versiondb[0] ||
      view->columns != view->rows.columns()) {
    build_columns();
    fill_filter_fields();
  }
  // Another table, or a rewrite that moved the records, ends the filter.
  if (!view->rows.filtered()) view->conditions.clear();
  show_filter_status();
  // A rewrite of the table drops the view's order.
  if (view->sorted_by != 0 && !view->rows.ordered()) {
    view->sorted_by = 0;
    show_sort_indicator();
  }
  view->current.reset();
  if (pfdb[0] && yy >= 0) view->current = view->rows.row_of(static_cast<std::uint32_t>(yy));
  show_outside_filter();
  keep_current_in_page();
  show_page();
  update_filtered_commands();
}

bool table_view_filtered() {
  return view && view->alive && view->rows.filtered();
}

std::vector<std::uint32_t> table_view_records() {
  std::vector<std::uint32_t> records;
  if (!view || !view->alive || !pfdb[0]) return records;
  const std::uint32_t size = view->rows.size();
  records.reserve(size);
  for (std::uint32_t row = 0; row < size; ++row)
    records.push_back(view->rows.record_at(row));
  return records;
}

std::optional<std::int32_t> record_in_view(std::int64_t rows) {
  if (!view || !view->alive || !pfdb[0]) return std::nullopt;
  if (!view->rows.filtered() && !view->rows.ordered()) return std::nullopt;
  const std::int64_t size = view->rows.size();
  if (size == 0) return yy;
  std::int64_t target;
  if (yy < 0) {
    target = rows > 0 ? rows - 1 : 0;
  } else if (const auto row = view->rows.row_of(static_cast<std::uint32_t>(yy))) {
    target = std::int64_t{*row} + rows;
  } else {
    // Not a row: the first row after it is one step on.
    const std::int64_t after = view->rows.rows_before(static_cast<std::uint32_t>(yy));
    target = rows > 0 ? after + rows - 1 : after + rows;
  }
  return static_cast<std::int32_t>(
      view->rows.record_at(static_cast<std::uint32_t>(std::clamp<std::int64_t>(target, 0, size - 1))));
}

void wire_view_menu(Gtk::CheckMenuItem* table, Gtk::CheckMenuItem* panel) {
  table_item = table;
  panel_item = panel;
  for (Gtk::CheckMenuItem* item : {table, panel}) {
    item->set_active(true);
    item->add_destroy_notify_callback(nullptr, [](void*) -> void* {
      table_item = panel_item = nullptr;
      return nullptr;
    });
  }
}

void MenuGuardarOrden() {
  if (!view || !view->alive || !pfdb[0]) return;
  if (view->sorted_by == 0) {
    CuadroOk(_("Guardar este orden en la tabla"),
             _("La tabla se ve en el orden del fichero.\n"
               "Pulse la cabecera de una columna para ordenar la vista por "
               "ella."),
             kIconInformation);
    return;
  }
  // The sort chooser on that field and direction: its OK confirms.
  const int field = view->sorted_by - 1;
  view->descending ? MenuOrdenar2() : MenuOrdenar1();
  if (window4 && combo_entry3)
    combo_entry3->set_text(shown_field_names().at(field));
}

void MenuVerTabla() { apply_visibility(); }
void MenuVerFicha() { apply_visibility(); }
