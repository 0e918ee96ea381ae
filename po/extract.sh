#!/usr/bin/env bash
# extract.sh SOURCE_DIR OUTPUT.pot VERSION
# The interface's translatable texts, as xgettext finds them: _(), N_(),
# C_(context, ...) and P_(one, many, n). Places name the file only, so that
# an edit elsewhere in a file does not change the template. --qt marks the
# %1, %2 formats of i18n::compose, so that msgfmt --check holds translations
# to them.
set -euo pipefail
source=$1 output=$2 version=$3
cd "$source"
find core fichavista -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort |
  xgettext --files-from=- --output="$output" --force-po \
    --language=C++ --qt --from-code=UTF-8 \
    --keyword --keyword=_ --keyword=N_ --keyword=C_:1c,2 --keyword=P_:1,2 \
    --add-comments=TRANSLATORS: --add-location=file --sort-by-file \
    --package-name=Fichavista --package-version="$version" \
    --copyright-holder="The Fichavista developers" \
    --msgid-bugs-address=fichavista@example.org
