#!/usr/bin/env bash
# staged-install.sh CMAKE BUILD_DIR VERSION
# Installs the build tree into a staging directory and checks what lands
# there: exactly the expected files, a valid desktop entry and metainfo
# under one id, square transparent icons, and a program that answers.
set -euo pipefail
cmake=$1 build=$2 version=$3
. "$(dirname "$0")/installed-files.sh"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" "$cmake" --install "$build" --prefix /usr >/dev/null
usr=$stage/usr
same_list "ficheros instalados" "$(installed_files)" "$(files_under "$usr")"

desktop=$usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for line in "Exec=fichavista %f" "Icon=$app_id" "MimeType=application/x-dbf;" \
  "Categories=Office;Database;" "Name=Fichavista" "Type=Application"; do
  grep -qxF "$line" "$desktop" || fail "falta «$line» en la entrada"
done

metainfo=$usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli validate"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "id del metainfo"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
  "$metainfo" || fail "launchable del metainfo"

for size in 32 64 128; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ "$(identify -format '%m %w %h' "$icon")" = "PNG $size $size" ] ||
    fail "icono $size: $(identify "$icon")"
  # The mushroom is wider than tall: the square's corners stay transparent,
  # its cap is green.
  corner=$(convert "$icon" -format '%[fx:int(255*p{0,0}.a)]' info:)
  [ "$corner" = 0 ] || fail "icono $size: esquina opaca ($corner)"
  cap=$(convert "$icon" -format "%[pixel:p{$((size / 2)),$((size * 6 / 32))}]" info:)
  [ "$cap" = "srgba(102,204,0,1)" ] || [ "$cap" = "srgb(102,204,0)" ] ||
    fail "icono $size: sombrero $cap"
done

answer=$(env -u DISPLAY "$usr/bin/fichavista" --version)
[ "$answer" = "Fichavista $version" ] || fail "--version: $answer"
echo "instalación correcta en $stage"
