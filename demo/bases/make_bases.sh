#!/usr/bin/env bash
# Writes the sample bases of the nine yearly versions into OUT/<version>/, from the schemas and
# entries beside this script:
#   make_bases.sh HVTOOL PASSWORD_FILE OUT
# 2001, 2002 v1.0 and 2002 v2.0 are MiniTable tables (minitable/<version>-<table>.json and .jsonl);
# 2003 to 2008 each get a password-protected hintvault.edb with the tables cheat, walk, konsole and
# update (edb/<table>.json and .jsonl, the same entries in every version), stored in a different way
# per version: plain, with compressed Text values, with encrypted records, or both.
# The bases are written to a scratch folder first and moved into place when all of them are done.
set -euo pipefail
hvtool=$1 password_file=$2 out=$3
src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work="$out.tmp"
rm -rf "$work"
mkdir -p "$work"

# mti VERSION TABLE: the table's schema and entries are minitable/<year>-<table>.json(l).
mti() {
  local version=$1 table=$2 year=${1#Base}
  mkdir -p "$work/$version"
  "$hvtool" mti create "$work/$version/$table.mti" --schema "$src/minitable/$year-$table.json"
  "$hvtool" mti import "$work/$version/$table.mti" "$src/minitable/$year-$table.jsonl" >/dev/null
}

# edb VERSION RECORDS COMPRESSION: every table of hintvault.edb, with its records plain or
# encrypted (with the database password), and its Text values compressed at COMPRESSION
# (0: stored as they are, 1: zlib, 2 and 3: PPMd).
edb() {
  local version=$1 records=$2 compression=$3 table
  local db="$work/$version/hintvault.edb" options=(--blob-compression "$compression")
  [ "$records" = encrypted ] && options+=(--encrypt)
  mkdir -p "$work/$version"
  for table in cheat walk konsole update; do
    "$hvtool" edb create "$db" "$table" --schema "$src/edb/$table.json" --password-file "$password_file" \
      "${options[@]}"
    "$hvtool" edb import "$db" "$table" "$src/edb/$table.jsonl" --password-file "$password_file" >/dev/null
  done
}

mti Base2001 cheat
mti Base2001 new
for version in Base2002 Base20022; do
  mti $version cheat
  mti $version walk
  mti $version konsole
done

edb Base2003 plain 0
edb Base2004 plain 1
edb Base2005 encrypted 0
edb Base2006 encrypted 1
edb Base2007 plain 2
edb Base2008 encrypted 3

rm -rf "$out"
mv "$work" "$out"
