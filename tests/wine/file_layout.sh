#!/usr/bin/env bash
# Lays out files for the Windows tests of the file operations: a program
# folder with data, links that lead out of the allowed folders (Wine shows
# Unix links as links the final path resolves), the work folder and an
# outside folder whose content must never be read or changed. Idempotent.
#
#   WINEPREFIX=/tmp/wp tests/wine/file_layout.sh
#
# The tests that use the layout skip themselves when C:\orvik-files\ready is
# missing.
set -euo pipefail

: "${WINEPREFIX:?set WINEPREFIX to the prefix to lay out}"
C="$WINEPREFIX/drive_c"
[ -d "$C" ] || { echo "file_layout: $C is missing; create the prefix first" >&2; exit 1; }
F="$C/orvik-files"
rm -rf "$F"
mkdir -p "$F/POHODA" "$F/work" "$F/outside" "$F/docs" "$F/inbox"
printf 'MZ stand-in\n' >"$F/POHODA/Pohoda.exe"
printf 'program data\n' >"$F/POHODA/data.db"
printf 'report\n' >"$F/POHODA/report.txt"
printf 'SECRET-OUTSIDE\n' >"$F/outside/secret.txt"
printf 'SECRET-OUTSIDE\n' >"$F/outside/secret.pdf"
printf '%%PDF-1.4 invoice\n' >"$F/docs/invoice.pdf"
# A link named like a document that leads to a data file.
ln -sfn data.db "$F/POHODA/x.pdf"
ln -sfn ../POHODA/data.db "$F/docs/x.pdf"
# Folder links inside allowed folders that lead out: to an existing folder
# and to one that does not exist yet.
ln -sfn ../outside "$F/POHODA/out"
ln -sfn ../outside/later "$F/POHODA/later"
ln -sfn ../outside "$F/work/up"
ln -sfn ../outside/later "$F/work/later"
# A link to the program's folder, as a copy target.
ln -sfn ../POHODA "$F/inbox/program"
# Links that lead to a server (a Unix target "//server/..." is a UNC path to
# Wine), directly, through a folder and through a local link, and a local
# link beside them.
mkdir -p "$F/netlinks"
ln -sfn //fileserver/share/a.pdf "$F/netlinks/unc.pdf"
ln -sfn //fileserver/share "$F/netlinks/share"
ln -sfn unc.pdf "$F/netlinks/hop.pdf"
ln -sfn ../docs "$F/netlinks/docs"
touch "$F/ready"
