// Translations. The Spanish texts are the message ids: where no catalogue
// matches the user's language (Spanish, C, any language but English) the
// interface is the Spanish one, byte for byte.
#pragma once

#include <glib.h>
#include <glibmm/ustring.h>
#include <libintl.h>

#include <string>

#define FICHAVISTA_DOMAIN "fichavista"

// dgettext, not gettext: the default domain is never set, so GLib's
// g_dgettext keeps translating the toolkit's own texts (gtk30).
#define _(text) dgettext(FICHAVISTA_DOMAIN, text)
// Marks a text of a table, translated where it is shown.
#define N_(text) text
// The same Spanish text, translated apart where English needs two words.
#define C_(context, text) g_dpgettext2(FICHAVISTA_DOMAIN, context, text)
// A text about `n` things. The Spanish texts use one form for any number;
// a translation may have its own for one.
#define P_(one, many, n) dngettext(FICHAVISTA_DOMAIN, one, many, n)

// Binds the domain to the catalogues the program ships and reads the
// user's language for messages: before the command line is read, so that
// its answers are translated too.
void init_translations();

// Where the catalogues were found: PREFIX/share/locale beside an installed
// program, or the build tree's.
const std::string& translations_dir();

// A text the library wrote, in Spanish, in the user's language; as it is
// when the catalogue does not know it.
Glib::ustring library_text(const std::string& text);

namespace i18n {

// A translated text with its %1, %2... filled in, so that a translator sees
// whole sentences. The values are texts: numbers come in already written
// (std::to_string), never through the locale's digit grouping.
template <typename... Texts>
Glib::ustring compose(const char* format, const Texts&... texts) {
  return Glib::ustring::compose(format, Glib::ustring(texts)...);
}

}  // namespace i18n
