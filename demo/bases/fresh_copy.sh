#!/usr/bin/env bash
# Puts fresh copies of the sample bases into DEST/bases/<version>/ (replacing what an earlier
# update left there) and writes DEST/registry.reg, which names every version with its copy:
#   fresh_copy.sh PRISTINE DEST
# PRISTINE is the folder the build wrote the bases to (build/<config>/app/bases).
set -euo pipefail
pristine=$1 dest=$2
[ -d "$pristine" ] || { echo "fresh_copy.sh: no sample bases in $pristine" >&2; exit 1; }
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
rm -rf "$dest/bases"
cp -R "$pristine" "$dest/bases"

# A .reg file's strings escape backslashes and double quotes.
reg_string() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }

{
  printf 'Windows Registry Editor Version 5.00\r\n'
  for version in Base2001 Base2002 Base20022 Base2003 Base2004 Base2005 Base2006 Base2007 Base2008; do
    folder="$dest/bases/$version/"
    printf '\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\hintvault\\%s]\r\n' "$version"
    printf '"Tabelle"=%s\r\n' "$(reg_string "$version")"
    printf '"Pfad"=%s\r\n' "$(reg_string "$folder")"
    printf '"Cheat"=%s\r\n' "$(reg_string "$folder")"
    printf '"Zahl"=dword:00000001\r\n'
  done
} >"$dest/registry.reg"
