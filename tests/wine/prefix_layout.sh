#!/usr/bin/env bash
# Lays out installed accounting programs in a Wine prefix for the Windows
# tests of program discovery and program folders: folders and dummy
# executables on drive C:, uninstall entries in both registry views, and a few
# saved choices of program.txt. Idempotent.
#
#   WINEPREFIX=/tmp/wp tests/wine/prefix_layout.sh
#
# The prefix must exist already (wine64 wineboot). The tests that use the
# layout skip themselves when C:\orvik-layout\ready is missing.
set -euo pipefail

: "${WINEPREFIX:?set WINEPREFIX to the prefix to lay out}"
export WINEPREFIX WINEDEBUG=-all
PATH=/usr/lib/wine:$PATH
C="$WINEPREFIX/drive_c"
[ -d "$C" ] || { echo "prefix_layout: $C is missing; create the prefix first" >&2; exit 1; }

exe() {  # a stand-in executable: discovery only needs a file
  mkdir -p "$(dirname "$C/$1")"
  printf 'MZ stand-in for %s\n' "$1" >"$C/$1"
}

exe "POHODA_E1/Pohoda.exe"
printf '[Adresare]\r\nData="C:\\POHODA_DATA\\Firmy"\r\nALL=Spolecne\r\n' >"$C/POHODA_E1/PhDir.ini"
mkdir -p "$C/POHODA_DATA/Firmy" "$C/POHODA_E1/Spolecne"
exe "Program Files (x86)/STORMWARE/POHODA SK E1/Pohoda.exe"
exe "Program Files (x86)/STORMWARE/PAMICA/Pamica.exe"
exe "Program Files (x86)/STORMWARE/PAMICA/StwPam.exe"
exe "Program Files/STORMWARE/PAMICA SK/StwPam.exe"
mkdir -p "$C/pohoda_folder/Pohoda.exe"  # a folder with a program's name
exe "Program Files/KROS/Omega/Omega.exe"
exe "Apps/KROS Omega/Omega.exe"  # found only through its uninstall entry
exe "Apps/Olymp/Olymp.exe"       # likewise
exe "Apps/Other/Pohoda.exe"      # registered by an unknown maker: not found
exe "Program Files/ONIX/ONIX.exe"
exe "Program Files/Mrp/MrpKS/mrpks.exe"

L="$C/orvik-layout"
mkdir -p "$L"
printf '  C:\\POHODA_E1\\Pohoda.exe \r\n' >"$L/program-ok.txt"
printf 'C:\\Gone\\Pohoda.exe\r\n' >"$L/program-stale.txt"
printf 'C:\\POHODA_E1\\PhDir.ini' >"$L/program-not-a-program.txt"
# A link inside the program's folder that leads out of it.
ln -sfn ../orvik-layout "$C/POHODA_E1/escape"

key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
add() {  # view, subkey, display name, install location
  wine64 reg add "$key\\$2" /v DisplayName /t REG_SZ /d "$3" /f "/reg:$1" >/dev/null
  wine64 reg add "$key\\$2" /v InstallLocation /t REG_SZ /d "$4" /f "/reg:$1" >/dev/null
}
add 64 OrvikTestOlymp "KROS Olymp" 'C:\Apps\Olymp\'
add 32 OrvikTestOmega "Omega" '"C:\Apps\KROS Omega"'
add 64 OrvikTestPohoda "POHODA E1" 'C:\POHODA_E1'
add 32 OrvikTestPohoda "POHODA E1" 'C:\POHODA_E1'
add 64 OrvikTestOther "Some tool" 'C:\Apps\Other'

touch "$L/ready"
