# The files an install puts under its prefix, sorted; sourced by the checks.
app_id=org.fichavista.Fichavista

installed_files() {
  LC_ALL=C sort <<LIST
bin/fichavista
share/applications/$app_id.desktop
share/icons/hicolor/128x128/apps/$app_id.png
share/icons/hicolor/32x32/apps/$app_id.png
share/icons/hicolor/64x64/apps/$app_id.png
share/metainfo/$app_id.metainfo.xml
LIST
}

fail() {
  echo "FALLO: $*" >&2
  exit 1
}

# The files under a directory, relative to it, sorted.
files_under() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

same_list() {
  local what=$1 expected=$2 actual=$3
  if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "$what"
  fi
}
