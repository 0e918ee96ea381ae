#!/usr/bin/python3
"""What a screen reader hears of every window, over AT-SPI as Orca would.

atspi_test.py PROGRAM TABLE: starts PROGRAM on a copy of TABLE, in Spanish
and in English, opens each window as a user would (through the controls'
own actions) and checks that every control that takes the focus has a name
of its own in its window, every scroll pane a name, every button its
underlined letter (Alt+letter, one per window), the panel's boxes their
labels and the editor's values a description and the name that labels
them. Run on a session bus of its own (with-a11y-bus.sh) and a display.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    print(f"skipped: no AT-SPI for Python ({error})")
    sys.exit(77)

# Buttons worked with keys of their own (Alt+Left...) instead of a letter,
# the toolbar's, which have the menu's keys, and the info bar's close
# button (Escape).
KEYED = {
    "es": {"Ficha anterior", "Ficha siguiente", "Retroceder 10 fichas",
           "Avanzar 10 fichas", "Buscar siguiente", "Nueva tabla",
           "Abrir fichero", "Guardar", "Salir", "Cerrar el aviso"},
    "en": {"Previous record", "Next record", "Back 10 records",
           "Forward 10 records", "Search next", "New table", "Open file",
           "Save", "Exit", "Close the notice"},
}
WORDS = {
    "es": {"edit": "Editar ficha", "new_table": "Nueva tabla",
           "new_record": "Nueva ficha", "sort": "Ordenar Ascendente",
           "about": "Acerca", "codepage": "Código de página…",
           "editor": "Editar ficha 1", "designer": "Nueva tabla",
           "chooser": "Ordenar", "box": "ACERCA",
           "codepage_window": "CODIGO DE PAGINA",
           "labels": {"Número de fichas": "Fichas", "Ficha actual": "Ficha",
                      "Marca de la ficha": "Marca",
                      "Texto a buscar": "Buscar"},
           "date": "fecha, DD/MM/AAAA",
           "notice": "adivinado por su texto"},
    "en": {"edit": "Edit record", "new_table": "New table",
           "new_record": "New record", "sort": "Sort Ascending",
           "about": "About", "codepage": "Code page…",
           "editor": "Edit record 1", "designer": "New table",
           "chooser": "Sort", "box": "ABOUT",
           "codepage_window": "CODE PAGE",
           "labels": {"Number of records": "Records",
                      "Current record": "Record",
                      "Mark of the record": "State",
                      "Text to search for": "Find"},
           "date": "date, DD/MM/YYYY",
           "notice": "guessed from its text"},
}
# Focusable, but read as part of what holds them.
PARTS = {"table cell", "menu item", "menu", "scroll bar"}

failures = []


def fail(where, what):
    failures.append(f"{where}: {what}")


def children(obj):
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            yield child


def tree(obj):
    yield obj
    for child in children(obj):
        yield from tree(child)


def has(obj, state):
    return obj.get_state_set().contains(state)


def relation_targets(obj, kind):
    for relation in obj.get_relation_set():
        if relation.get_relation_type() == kind:
            return [relation.get_target(i)
                    for i in range(relation.get_n_targets())]
    return []


def mnemonic(obj):
    action = obj.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        return ""
    first = action.get_key_binding(0).split(";")[0]
    return first.lower() if first.startswith("<Alt>") else ""


def wait_for(find, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    return None


def application():
    def find():
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if "ichavista" in (app.get_name() or ""):
                return app
        return None
    return wait_for(find)


def window_named(app, title, seconds=10):
    def find():
        for w in children(app):
            if w.get_name() == title and has(w, Atspi.StateType.SHOWING):
                return w
        return None
    return wait_for(find, seconds)


def keys_to_window(title, keys):
    """Keys typed into the window of that title (no window manager gives
    it the focus)."""
    # A search that meets a window on its way out finds nothing: again.
    found = wait_for(lambda: subprocess.run(
        ["xdotool", "search", "--name", f"^{title}$"],
        capture_output=True, text=True).stdout.split() or None, 5)
    if not found:
        fail(title, "no X window")
        return
    subprocess.run(["xdotool", "windowfocus", "--sync", found[0], "key",
                    *keys], check=False)


def named(root, name, role=None):
    for obj in tree(root):
        if obj.get_name() == name and (role is None or
                                       obj.get_role_name() == role):
            return obj
    return None


def press(root, name, role):
    obj = named(root, name, role)
    if obj is None:
        fail(root.get_name(), f"no {role} \"{name}\"")
        return False
    obj.get_action_iface().do_action(0)
    return True


checked = []


def check_window(w, keyed):
    where = w.get_name()
    checked.append(where)
    names, letters = {}, {}
    for obj in tree(w):
        role = obj.get_role_name()
        if not has(obj, Atspi.StateType.SHOWING):
            continue
        name = obj.get_name() or ""
        if role == "scroll pane" and not name:
            fail(where, "a scroll pane without a name")
        if role == "push button" or (role == "menu" and
                                     obj.get_parent().get_role_name() ==
                                     "menu bar"):
            letter = mnemonic(obj)
            if not letter and name not in keyed:
                fail(where, f"{role} \"{name}\" without a letter")
            if letter:
                if letter in letters:
                    fail(where, f"{letter} for \"{letters[letter]}\" and "
                                f"\"{name}\"")
                letters[letter] = name
        if role in PARTS or role == "scroll pane":
            continue
        if not has(obj, Atspi.StateType.FOCUSABLE) or \
                not has(obj, Atspi.StateType.SENSITIVE):
            continue
        if not name:
            fail(where, f"a {role} without a name")
        elif name in names:
            fail(where, f"\"{name}\" names a {names[name]} and a {role}")
        else:
            names[name] = role


def check_panel(main, words):
    for box, label in words["labels"].items():
        text = named(main, box, "text")
        labels = [t.get_name() for t in
                  relation_targets(text, Atspi.RelationType.LABELLED_BY)] \
            if text else []
        if labels != [label]:
            fail("panel", f"\"{box}\" labelled by {labels}, not {label}")
    for name in (words["new_table"], words["new_record"]):
        if named(main, name, "push button") is None:
            fail("panel", f"no button spoken as \"{name}\"")


def check_editor(editor, words):
    values = [o for o in tree(editor) if o.get_role_name() == "text" and
              has(o, Atspi.StateType.FOCUSABLE)]
    if len(values) < 2:
        fail("editor", f"{len(values)} values")
    for value in values:
        if not value.get_description():
            fail("editor", f"\"{value.get_name()}\" has no description")
        names = relation_targets(value, Atspi.RelationType.LABELLED_BY)
        if len(names) != 1 or has(names[0], Atspi.StateType.FOCUSABLE):
            fail("editor", f"\"{value.get_name()}\" not labelled by its "
                           "name box")
    descriptions = [v.get_description() for v in values]
    if words["date"] not in descriptions:
        fail("editor", f"no \"{words['date']}\" among {descriptions}")


# The example table names no code page: the guess is told in the info bar,
# whose text a screen reader reads as its name.
def check_notice(main, words):
    bars = [o for o in tree(main) if o.get_role_name() == "info bar"
            and has(o, Atspi.StateType.SHOWING)]
    if not any(words["notice"] in (bar.get_name() or "") for bar in bars):
        fail("main window", f"no info bar saying \"{words['notice']}\": "
             f"{[bar.get_name() for bar in bars]}")


def run(program, table, language):
    words, keyed = WORDS[language], KEYED[language]
    home = tempfile.mkdtemp(prefix="fichavista-atspi-")
    copy = os.path.join(home, "clientes.dbf")
    shutil.copyfile(table, copy)
    env = dict(os.environ, HOME=home, LC_ALL="C.UTF-8", LANGUAGE=language,
               GSETTINGS_BACKEND="memory", XDG_CONFIG_HOME=home,
               XDG_DATA_HOME=home, XDG_CACHE_HOME=home)
    env.pop("NO_AT_BRIDGE", None)
    app_process = subprocess.Popen([program, copy], env=env, cwd=home,
                                   stdout=subprocess.DEVNULL)
    try:
        app = application()
        if app is None:
            fail(language, "the program never showed on the AT-SPI bus")
            return
        main = wait_for(lambda: next(
            (w for w in children(app) if w.get_name() == copy), None))
        if main is None:
            fail(language, "no main window")
            return
        check_window(main, keyed)
        check_panel(main, words)
        check_notice(main, words)
        # Buttons through their own action, menu commands through their
        # keys, as a keyboard user gives them.
        openings = [
            (("button", words["edit"]), words["editor"], check_editor),
            (("button", words["new_table"]), words["designer"], None),
            (("keys", "F5"), words["chooser"], None),
            (("keys", "F1"), words["box"], None),
            (("keys", "alt+i", "c"), words["codepage_window"], None),
        ]
        for how, title, extra in openings:
            if how[0] == "button":
                if not press(main, how[1], "push button"):
                    continue
            else:
                keys_to_window(copy, how[1:])
            w = window_named(app, title)
            if w is None:
                fail(language, f"{how} opened no window \"{title}\"")
                continue
            check_window(w, keyed)
            if extra:
                extra(w, words)
            # The modal ones are answered before the next opens.
            for answer in ("OK", "CANCEL"):
                button = named(w, answer, "push button")
                if title in (words["box"], words["codepage_window"]) and \
                        button is not None:
                    button.get_action_iface().do_action(0)
                    wait_for(lambda: True if window_named(app, title, 0)
                             is None else None, 3)
                    break
    finally:
        app_process.terminate()
        app_process.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    program, table = os.path.abspath(sys.argv[1]), sys.argv[2]
    for language in ("es", "en"):
        run(program, table, language)
    for failure in failures:
        print("FAIL", failure)
    if len(checked) != 12:
        failures.append(f"{len(checked)} windows checked, not 12: {checked}")
    if not failures:
        print("every window speaks, in Spanish and in English:",
              ", ".join(checked))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
