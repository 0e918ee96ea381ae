// The message box: the one way the program tells the user something.
#include <algorithm>
#include <glibmm/exceptionhandler.h>

#include <cerrno>
#include <new>
#include <functional>

#include "dbaselib.h"
#include "fichavista.h"
#include "i18n.h"

void CloseDialogo(Gtk::Window* dialog) { dispose_window(dialog); }

namespace {

// Wide enough for a long path on a small screen; wider lines scroll.
constexpr int kWidestText = 760;
// Room the box needs beside its text: title bar, icon, OK, borders.
constexpr int kRoomAroundText = 180;

// The box grows with its text up to the screen's height; taller text
// scrolls.
int tallest_text() {
  auto display = Gdk::Display::get_default();
  auto monitor = display ? display->get_primary_monitor() : Glib::RefPtr<Gdk::Monitor>();
  if (!monitor && display) monitor = display->get_monitor(0);
  if (!monitor) return 400;
  Gdk::Rectangle area;
  monitor->get_workarea(area);
  return std::max(120, area.get_height() - kRoomAroundText);
}

// A text that fits looks as if it stood in the box alone; one too tall for
// the box (or too wide for the screen) scrolls instead of pushing the OK
// button away, with a scroll bar always drawn so that the rest is seen to be
// there.
Gtk::ScrolledWindow* scrolled_text(Gtk::Label* label) {
  auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_name("scroll_cuadro");
  scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  scroller->set_shadow_type(Gtk::SHADOW_NONE);
  scroller->set_overlay_scrolling(false);
  scroller->set_propagate_natural_width(true);
  scroller->set_max_content_width(kWidestText);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(tallest_text());
  accessible_name(scroller, _("Mensaje"));
  scroller->add(*label);
  if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller->get_child())) {
    viewport->set_shadow_type(Gtk::SHADOW_NONE);
    viewport->show();
  }
  scroller->show();
  return scroller;
}

}  // namespace

// Returns as soon as the box is on screen; the modal flag takes the input
// grab, and hiding the box gives it back to the box opened before. It asks
// for 400 x 200 pixels at least, centred on the main window.
void CuadroOk(const Glib::ustring& title, const Glib::ustring& text,
              const char* icon) {
  auto* dialog = new Gtk::Dialog();
  dialog->set_name("CuadroOk");
  dialog->set_title(title);
  dialog->set_size_request(400, 200);
  dialog->set_border_width(5);
  dialog->set_position(Gtk::WIN_POS_CENTER);
  if (window) {
    dialog->set_transient_for(*window);
    dialog->set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  }

  Gtk::Box* content = dialog->get_content_area();
  if (icon)
    content->pack_start(*icon_image(icon, Gtk::ICON_SIZE_DIALOG), false, false,
                        3);

  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name("label_cuadro");
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_margin_start(10);
  label->set_margin_end(10);
  label->set_margin_top(10);
  label->set_margin_bottom(10);
  content->pack_start(*scrolled_text(label), true, true, 0);
  label->show();

  auto* ok = Gtk::manage(new Gtk::Button(_("_OK"), true));
  ok->set_name("button_ok");
  ok->signal_clicked().connect([dialog] { CloseDialogo(dialog); });
  ok->set_can_default(true);
  Gtk::ButtonBox* actions = dialog->get_action_area();
  actions->set_layout(Gtk::BUTTONBOX_EXPAND);
  actions->pack_start(*ok, true, true, 0);
  ok->grab_default();
  ok->show();
  // The first focus on OK, so that a screen reader starts there.
  ok->grab_focus();

  dialog->signal_delete_event().connect([dialog](GdkEventAny*) {
    CloseDialogo(dialog);
    return true;
  });
  cancel_on_escape(dialog, [dialog] { CloseDialogo(dialog); });
  dialog->set_modal(true);
  dialog->show();
}

// The same box with Sí and No; `yes` runs after Sí, once the box is gone.
// No, Escape and closing the window answer no.
void CuadroPregunta(const Glib::ustring& title, const Glib::ustring& text,
                    const std::function<void()>& yes) {
  auto* dialog = new Gtk::Dialog();
  dialog->set_name("CuadroPregunta");
  dialog->set_title(title);
  dialog->set_size_request(400, 200);
  dialog->set_position(Gtk::WIN_POS_CENTER);
  dialog->set_border_width(5);
  if (window) dialog->set_transient_for(*window);

  dialog->get_content_area()->pack_start(
      *icon_image(kIconQuestion, Gtk::ICON_SIZE_DIALOG), false, false, 3);

  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name("label_cuadro");
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  label->set_max_width_chars(60);
  label->set_margin_start(10);
  label->set_margin_end(10);
  label->set_margin_top(10);
  label->set_margin_bottom(10);
  dialog->get_content_area()->pack_start(*scrolled_text(label), true, true, 0);
  label->show();

  Gtk::ButtonBox* actions = dialog->get_action_area();
  actions->set_layout(Gtk::BUTTONBOX_EXPAND);
  auto* no = Gtk::manage(new Gtk::Button(_("No")));
  no->set_name("button_no");
  auto* si = Gtk::manage(new Gtk::Button(_("Sí")));
  si->set_name("button_si");
  si->set_can_default(true);
  actions->pack_start(*no, true, true, 0);
  actions->pack_start(*si, true, true, 0);
  no->show();
  si->show();
  si->grab_default();

  no->signal_clicked().connect([dialog] { CloseDialogo(dialog); });
  si->signal_clicked().connect([dialog, yes] {
    CloseDialogo(dialog);
    yes();
  });
  dialog->signal_delete_event().connect([dialog](GdkEventAny*) {
    CloseDialogo(dialog);
    return true;
  });
  cancel_on_escape(dialog, [dialog] { CloseDialogo(dialog); });
  dialog->set_modal(true);
  dialog->show();
}

// Why a file written beside the table (a backup, an export) was not put
// where its name is; empty for another error.
Glib::ustring target_refusal_text(int error) {
  switch (error) {
    case kEsEnlace:
      return _(
          "El fichero de destino es un enlace simbólico: Fichavista no "
          "escribe a través de él.");
    case kDeOtroUsuario:
      return _("El fichero de destino es de otro usuario: no se reemplaza.");
    case kDuenoAjeno:
      return _(
          "El fichero de destino es de un grupo al que usted no pertenece: "
          "el nuevo no podría conservarlo.\nBórrelo antes o elija otro "
          "nombre.");
    default:
      return "";
  }
}

namespace {

// Why the latest library operation failed, in the user's words.
Glib::ustring failure_reason(int error) {
  switch (error) {
    case 0:
      return "";
    case kSoloLectura:
      return i18n::compose(_("La tabla está abierta solo para leer: %1."),
                           library_text(sololecturadb[0]));
    case kCapaMapa:
      return _(
          "La tabla pertenece a una capa de mapa (tiene .shp o .shx):\n"
          "la orden separaría las fichas de sus formas.");
    case kNumeraFichas:
      return _(
          "La tabla numera ella misma sus fichas nuevas (campo "
          "autonumérico),\ny Fichavista no sabe darles su número.");
    case kContadorAgotado:
      return _(
          "El campo autonumérico de la tabla ha llegado a su último número "
          "(2147483647):\nno puede numerar más fichas.");
    case ESTALE:
      return _(
          "La tabla ha sido cambiada por otro programa.\n"
          "Ábrala de nuevo antes de seguir.");
    case EWOULDBLOCK:
      return _("La tabla está abierta en otro programa.");
    case ENOENT:
    case ENOTDIR:
      return _("La carpeta no existe.");
    case kNoSincronizado:
      return _("El sistema no ha confirmado que la carpeta esté en el disco.");
    case kEsEnlace:
    case kDeOtroUsuario:
    case kDuenoAjeno:
      return target_refusal_text(error);
    case kMemoSinLeer:
      return _(
          "El fichero de memo de la tabla no se ha leído (no se confirmó al "
          "abrirla): la copia quedaría sin sus memos.");
    case kMemoNoEscribible:
      return i18n::compose(_("Los memos de la tabla no se pueden cambiar: %1."),
                           library_text(memonoescribibledb[0]));
    case ENOMEM:
      return _("No hay memoria suficiente para hacerlo.");
    case kIndicesSinPermiso:
      return _(
          "La tabla tiene índices que Fichavista no sabe actualizar, y no se "
          "ha aceptado que queden desfasados.");
    case kCuentaExcesiva:
      return _(
          "La cabecera cuenta más fichas de las que tiene el fichero.\n"
          "Ábrala de nuevo para que se corrija la cuenta.");
    default:
      return system_error_text(error);
  }
}

}  // namespace

// The errors a table's disk gives, in Spanish whatever the locale; the
// system's own text, after its number, for the rest.
Glib::ustring system_error_text(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return _("No queda espacio en el disco.");
    case EIO:
      return _(
          "Error de entrada/salida: el disco (o la conexión con él) ha "
          "fallado.");
    case EFBIG:
      return _("El fichero sería demasiado grande.");
    case EACCES:
    case EPERM:
      return _("No hay permiso para escribir en la carpeta o el fichero.");
    case EROFS:
      return _("El disco es de solo lectura.");
    case ENOENT:
    case ENOTDIR:
      return _("La carpeta o el fichero no existe.");
    case EISDIR:
      return _("Es una carpeta, no un fichero.");
    case EEXIST:
      return _("El fichero ya existe.");
    case ENAMETOOLONG:
      return _("El nombre del fichero es demasiado largo.");
    case ELOOP:
      return _("Hay demasiados enlaces simbólicos en el camino.");
    case EMFILE:
    case ENFILE:
      return _("Hay demasiados ficheros abiertos.");
    case ENOMEM:
      return _("No queda memoria.");
    case EBUSY:
    case ETXTBSY:
      return _("El fichero está en uso.");
    case EXDEV:
      return _("El fichero está en otro disco.");
    case EINTR:
      return _("La operación se ha interrumpido.");
    case ENOLCK:
      return _("El sistema no puede bloquear el fichero.");
    case ENXIO:
    case ENODEV:
      return _("El disco no está disponible.");
    case ETIMEDOUT:
      return _("El disco de red no responde.");
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNRESET:
      return _("Se ha perdido la conexión con el disco de red.");
    case EOPNOTSUPP:
      return _("El sistema de ficheros no permite la operación.");
    case EINVAL:
      return _("El sistema no admite la operación en este fichero.");
    default:
      return i18n::compose(_("Error del sistema %1 (%2)."),
                           std::to_string(error),
                           g_strerror(error));  // already UTF-8
  }
}

Glib::ustring nothing_changed(const Glib::ustring& what) {
  // Changed by another program, it is not as it was.
  if (fallodb == ESTALE) return what + ".";
  return i18n::compose(_("%1: la tabla no ha cambiado."), what);
}

void report_unsynced(const Glib::ustring& title) {
  if (fallodb != kNoSincronizado) return;
  CuadroOk(title,
           _("Hecho, pero el sistema no ha confirmado que la carpeta esté en "
             "el disco:\nel cambio está en su sitio, pero un corte de luz aún "
             "podría perderlo."),
           kIconWarning);
}

void report_failure(const Glib::ustring& title, const Glib::ustring& what,
                    const Glib::ustring& no_memory) {
  const Glib::ustring reason = fallodb == ENOMEM && !no_memory.empty()
                                   ? no_memory
                                   : failure_reason(fallodb);
  CuadroOk(title, reason.empty() ? what : what + "\n" + reason, kIconError);
}

namespace {

// Every command the library runs refuses itself when memory runs out; what
// is left is the windows' own work, which ends where it ran short instead
// of taking the window, and the user's unsaved editor text, away with it.
void on_uncaught_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    CuadroOk(_("Fichavista"),
             _("No hay memoria suficiente para terminar la orden.\n"
               "Cierre otros programas y vuelva a intentarlo."),
             kIconError);
  }
}

}  // namespace

void keep_going_without_memory() {
  static const bool installed =
      (Glib::add_exception_handler(&on_uncaught_exception), true);
  (void)installed;
}
