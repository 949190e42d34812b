#!/usr/bin/env bash
# The Debian package that `./hv package` builds: CPack writes it from the build, dpkg-deb reads its
# control data and lists the files a user gets.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/hintvault_*.deb)
info=$(dpkg-deb --info "$deb")
for field in "Package: hintvault" "Version: 11.2008" "Section: games" "Depends: .*libqt6widgets6" "Depends: .*qt6-qpa-plugins"; do
  grep -q "^ $field" <<<"$info" || fail "control lacks '$field':"$'\n'"$info"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in ./usr/bin/hintvault ./usr/bin/hvtool \
            ./usr/share/hintvault/issue/News.mti ./usr/share/hintvault/issue/walks.mti \
            ./usr/share/hintvault/issue/kons.mti \
            ./usr/share/applications/example.hintvault.Hintvault.desktop \
            ./usr/share/metainfo/example.hintvault.Hintvault.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/hintvault.png \
            ./usr/share/icons/hicolor/256x256/apps/hintvault.png \
            ./usr/share/man/man1/hintvault.1 ./usr/share/man/man1/hvtool.1 \
            ./usr/share/bash-completion/completions/hvtool; do
  grep -qx -- "$file" <<<"$contents" || fail "package lacks $file"
done
echo "ok: $(basename "$deb")"
