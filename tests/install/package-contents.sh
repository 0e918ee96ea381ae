#!/usr/bin/env bash
# package-contents.sh CPACK BUILD_DIR VERSION HARDENED
# Makes the Debian package from the build tree and checks it: its name and
# version, the files it holds, dependencies read from the program, a
# hardened program, and no lintian error or warning.
set -euo pipefail
cpack=$1 build=$2 version=$3 hardened=$4
. "$(dirname "$0")/installed-files.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" ||
  { cat "$out/cpack.log" >&2; fail "cpack"; }
deb=$out/fichavista_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no hay $deb: $(ls "$out")"

[ "$(dpkg-deb -f "$deb" Package)" = fichavista ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version"
[[ "$(dpkg-deb -f "$deb" Homepage)" == https://* ]] || fail "Homepage"
dpkg-deb -f "$deb" Description | grep -q "^ Fichavista opens a dBase table" ||
  fail "Description en inglés"
listed=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' |
  sed 's|^\./usr/||' | LC_ALL=C sort)
same_list "contenido del paquete" "$(installed_files)" "$listed"

depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for library in libc6 libgtk-3-0 libgtkmm-3.0-1v5 libstdc++6; do
  grep -qxF "$library" <<<"$names" || fail "Depends sin $library: $depends"
done

dpkg-deb -x "$deb" "$out/root"
answer=$(env -u DISPLAY "$out/root/usr/bin/fichavista" --version)
[ "$answer" = "Fichavista $version" ] || fail "--version: $answer"
check_hardening "$out/root/usr/bin/fichavista" "$hardened"

if command -v lintian >/dev/null; then
  # Root gets a note on stderr; the tags come on stdout.
  tags=$(lintian --fail-on none "$deb" 2>/dev/null) || fail "lintian no ha podido analizar el paquete"
  if grep -E '^[EW]: ' <<<"$tags" >&2; then
    fail "lintian"
  fi
  echo "lintian: sin errores ni avisos"
else
  echo "lintian no está instalado: no se comprueba" >&2
fi
echo "paquete correcto: $(basename "$deb")"
