#!/usr/bin/env bash
# staged-install.sh CMAKE BUILD_DIR VERSION SOURCE_DIR HARDENED
# Installs the build tree into a staging directory and checks what lands
# there: exactly the expected files, a valid desktop entry and metainfo
# under one id, icons rendered from the SVG, manual pages that man reads,
# Debian's copyright and changelog, and a hardened program that answers.
set -euo pipefail
cmake=$1 build=$2 version=$3 source=$4 hardened=$5
here=$(dirname "$0")
. "$here/installed-files.sh"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
usr=$stage/usr
same_list "ficheros instalados" "$(installed_files)" "$(files_under "$usr")"

# The newest release, as NEWS names it: "VERSION (YYYY-MM-DD)".
release=$(grep -m1 -E '^[0-9]+(\.[0-9]+)* \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$' "$source/NEWS")
release_version=${release%% *}
release_date=${release#*(}
release_date=${release_date%)}
[ "$release_version" = "$version" ] ||
  fail "NEWS empieza por la versión $release_version, el proyecto es $version"

desktop=$usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for line in "Exec=fichavista %f" "Icon=$app_id" "MimeType=application/x-dbf;" \
  "Categories=Office;Database;" "Name=Fichavista" "Type=Application" \
  "Comment=Browse and edit dBase (.dbf) tables" \
  "Comment[es]=Consulta y edita tablas dBase (.dbf)" \
  "GenericName[es]=Visor de tablas dBase"; do
  grep -qxF "$line" "$desktop" || fail "falta «$line» en la entrada"
done

metainfo=$usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >&2 ||
  fail "appstreamcli validate --pedantic"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "id del metainfo"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
  "$metainfo" || fail "launchable del metainfo"
grep -qF "<project_license>MIT</project_license>" "$metainfo" ||
  fail "project_license del metainfo"
for line in "<summary>Browse and edit dBase tables</summary>" \
  '<summary xml:lang="es">Consulta y edita tablas dBase</summary>'; do
  grep -qF "$line" "$metainfo" || fail "falta «$line» en el metainfo"
done
# What a software centre's page shows beside the text: the homepage, the
# developer, the content rating and screenshots that are in the tree, of the
# size the metainfo says.
for tag in '<url type="homepage">https://' '<developer_name>' '<content_rating type="oars-1.1"'; do
  grep -qF "$tag" "$metainfo" || fail "falta «$tag» en el metainfo"
done
shots=$(grep -o '<image type="source" width="[0-9]*" height="[0-9]*">[^<]*' "$metainfo") ||
  fail "metainfo sin capturas"
while read -r shot; do
  width=$(sed 's/.*width="\([0-9]*\)".*/\1/' <<<"$shot")
  height=$(sed 's/.*height="\([0-9]*\)".*/\1/' <<<"$shot")
  picture=$source/data/screenshots/${shot##*/}
  [ -f "$picture" ] || fail "la captura ${shot##*/} no está en data/screenshots/"
  [ "$(identify -format '%wx%h' "$picture")" = "${width}x$height" ] ||
    fail "${shot##*/} no mide ${width}x$height"
done <<<"$shots"

newest=$(grep -m1 -o '<release [^>]*>' "$metainfo") || fail "metainfo sin <release>"
[ "$newest" = "<release version=\"$version\" date=\"$release_date\">" ] ||
  fail "la versión más nueva del metainfo es $newest, no $version de $release_date"

# The PNGs come from the SVG: square, transparent around the mushroom, a
# green cap over a red rim over a blue stem at every size.
svg=$usr/share/icons/hicolor/scalable/apps/$app_id.svg
cmp -s "$svg" "$source/data/$app_id.svg" || fail "icono SVG"
# The colour of the pixel at (X, Y) of the 128-unit drawing.
colour_at() {
  convert "$1" -format "%[fx:int(255*p{$(($2 * $4 / 128)),$(($3 * $4 / 128))}.r)] \
%[fx:int(255*p{$(($2 * $4 / 128)),$(($3 * $4 / 128))}.g)] \
%[fx:int(255*p{$(($2 * $4 / 128)),$(($3 * $4 / 128))}.b)] \
%[fx:int(255*p{$(($2 * $4 / 128)),$(($3 * $4 / 128))}.a)]" info:
}
for size in $icon_sizes; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ "$(identify -format '%m %w %h' "$icon")" = "PNG $size $size" ] ||
    fail "icono $size: $(identify "$icon")"
  read -r r g b a <<<"$(colour_at "$icon" 0 0 "$size")"
  [ "$a" = 0 ] || fail "icono $size: esquina opaca ($a)"
  read -r r g b a <<<"$(colour_at "$icon" 68 28 "$size")"
  [ "$a" -gt 200 ] && [ "$g" -gt 150 ] && [ "$r" -lt 150 ] && [ "$b" -lt 80 ] ||
    fail "icono $size: sombrero $r $g $b $a"
  read -r r g b a <<<"$(colour_at "$icon" 36 62 "$size")"
  [ "$a" -gt 200 ] && [ "$r" -gt 150 ] && [ "$g" -lt 80 ] ||
    fail "icono $size: borde del sombrero $r $g $b $a"
  read -r r g b a <<<"$(colour_at "$icon" 62 100 "$size")"
  [ "$a" -gt 200 ] && [ "$b" -gt 200 ] && [ "$r" -lt 100 ] ||
    fail "icono $size: pie $r $g $b $a"
done

# Manual pages: found by man where a user looks for them, in English and
# Spanish, free of roff warnings, dated by NEWS, and naming every option
# that --help shows.
manpath=$usr/share/man
options=$(env -u DISPLAY "$usr/bin/fichavista" --help |
  grep -oE '(^|[ ,])--?[a-z][a-z-]*' | sed 's/^[ ,]//' | sort -u)
[ -n "$options" ] || fail "--help no muestra opciones"
for lang in en es; do
  page=$(MANPATH=$manpath LANGUAGE=$lang LC_ALL=C.UTF-8 man -w -L "$lang" fichavista) ||
    fail "man no encuentra fichavista ($lang)"
  case $lang in
    en) [ "$page" = "$manpath/man1/fichavista.1.gz" ] || fail "página en inglés: $page" ;;
    es) [ "$page" = "$manpath/es/man1/fichavista.1.gz" ] || fail "página en español: $page" ;;
  esac
  for width in 80 120; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "avisos de man ($lang, $width columnas): $warnings"
  done
  roff=$(zcat "$page")
  grep -qxF ".TH FICHAVISTA 1 \"$release_date\" \"Fichavista $version\" \"$(
    [ $lang = en ] && echo "User Commands" || echo "Órdenes de usuario")\"" <<<"$roff" ||
    fail "cabecera de la página ($lang): $(grep -m1 '^\.TH' <<<"$roff")"
  plain=${roff//\\-/-}
  for option in $options; do
    grep -qF -- "$option" <<<"$plain" || fail "la página ($lang) no trae $option"
  done
done
text=$(MANPATH=$manpath LC_ALL=C.UTF-8 MANWIDTH=80 man -L en fichavista 2>/dev/null)
for section in NAME SYNOPSIS OPTIONS KEYBOARD FILES "EXIT STATUS"; do
  grep -qx "$section" <<<"$text" || fail "la página en inglés no tiene $section"
done
text=$(MANPATH=$manpath LC_ALL=C.UTF-8 MANWIDTH=80 man -L es fichavista 2>/dev/null)
for section in NOMBRE SINOPSIS OPCIONES TECLADO FICHEROS "ESTADO DE SALIDA"; do
  grep -qx "$section" <<<"$text" || fail "la página en español no tiene $section"
done

# Debian's documents: the copyright in the machine-readable format, and
# the changelog made from NEWS, compressed as Debian wants (gzip -9, no
# timestamp).
doc=$usr/share/doc/fichavista
if /usr/bin/python3 -c 'import debian.copyright' 2>/dev/null; then
  /usr/bin/python3 "$here/check-copyright.py" "$doc/copyright" "$source/LICENSE" ||
    fail "copyright"
else
  echo "python3-debian no está instalado: el copyright no se analiza" >&2
  grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$doc/copyright" || fail "copyright sin Format"
fi
for gz in "$doc/changelog.gz" "$manpath/man1/fichavista.1.gz" "$manpath/es/man1/fichavista.1.gz"; do
  header=$(od -An -tx1 -N9 "$gz" | tr -d ' \n')
  # Bytes 4-7 are the time stamp, byte 8 says "maximum compression".
  [ "${header:8:8}" = 00000000 ] || fail "$gz lleva fecha"
  [ "${header:16:2}" = 02 ] || fail "$gz no es gzip -9"
done
changelog=$(mktemp)
zcat "$doc/changelog.gz" >"$changelog"
parsed=$(dpkg-parsechangelog -l "$changelog" -S Version) || fail "changelog ilegible"
dated=$(dpkg-parsechangelog -l "$changelog" -S Date)
rm -f "$changelog"
[ "$parsed" = "$version" ] || fail "changelog: versión $parsed"
[ "$(date -u -d "$dated" +%F)" = "$release_date" ] || fail "changelog: fecha $dated"

answer=$(env -u DISPLAY "$usr/bin/fichavista" --version)
[ "$answer" = "Fichavista $version" ] || fail "--version: $answer"

# The catalogue is found beside the program wherever the prefix went (here
# under DESTDIR, where no path built into the program points): English when
# asked for, Spanish otherwise.
usage=$(env -u DISPLAY LC_ALL=C.UTF-8 LANGUAGE=en "$usr/bin/fichavista" --help | head -1)
[ "$usage" = "Usage: fichavista [OPTION…] [TABLE.dbf]" ] || fail "--help en inglés: $usage"
usage=$(env -u DISPLAY -u LANGUAGE LC_ALL=C.UTF-8 "$usr/bin/fichavista" --help | head -1)
[ "$usage" = "Uso: fichavista [OPCIÓN…] [TABLA.dbf]" ] || fail "--help en español: $usage"

check_hardening "$usr/bin/fichavista" "$hardened"
if [ "$hardened" = ON ] && [ "$(uname -m)" = x86_64 ]; then
  # -fcf-protection: the program's own code starts with endbr64. grep reads
  # it all: one that stops early would fail objdump under pipefail.
  objdump -d --disassemble=main "$usr/bin/fichavista" | grep -c endbr64 >/dev/null ||
    fail "main sin endbr64: falta -fcf-protection"
fi
echo "instalación correcta en $stage"
