#!/usr/bin/env bash
# Builds the Windows installer from the release's folder with msitools'
# wixl: every file of the folder, a Start menu entry for the window and,
# when asked for at install, qumo-upload.exe on the PATH.
#
#   scripts/windows/build-msi.sh FOLDER VERSION MSI
#
# VERSION is the installer's: major.minor.build, each part at most 255,
# 255 and 65535, as Windows Installer compares them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
folder=$(realpath "$1")
version=$2
msi=$(realpath -m "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wixl takes the sources by paths relative to the folder it runs in.
ln -s "$folder" "$work/files"
cp "$root/app/windows/uploader.ico" "$work/"
cd "$work"
# One component a file, each its own key path, so that uninstall removes
# exactly what was put there.
find files/ -type f | LC_ALL=C sort |
    wixl-heat --prefix files/ --directory-ref INSTALLDIR --var var.SourceDir --component-group ProgramFiles --win64 > files.wxs
# The product code, from the version: the same for every build of it.
hash=$(printf 'Qumo Firmware Uploader %s' "$version" | sha1sum | tr a-f A-F)
product_code=${hash:0:8}-${hash:8:4}-5${hash:13:3}-8${hash:17:3}-${hash:20:12}
wixl --arch x64 -D Win64=yes -D Version="$version" -D ProductCode="$product_code" -D SourceDir=files -D Icon=uploader.ico \
    -o "$msi" "$root/scripts/windows/qumo-uploader.wxs" files.wxs

# qumo-upload.exe on the PATH, only with ADDTOPATH=1: the user's for a
# per-user install, every user's for ALLUSERS=1. Wine weighs a component's
# condition at uninstall too, hence REMOVE; uninstall takes away only the
# part of PATH that was added ('-' in the name: removed with its component;
# [~]: appended).
#
# And wixl writes HKMU as 4, which Windows Installer does not know: -1.
msibuild "$msi" \
    -q "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 4" \
    -q "UPDATE \`Component\` SET \`Condition\` = 'ADDTOPATH=1 AND NOT ALLUSERS=1 OR REMOVE~=\"ALL\"' WHERE \`Component\` = 'UserPathEntry'" \
    -q "UPDATE \`Component\` SET \`Condition\` = 'ADDTOPATH=1 AND ALLUSERS=1 OR REMOVE~=\"ALL\"' WHERE \`Component\` = 'MachinePathEntry'" \
    -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)" \
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('UserPath', '-PATH', '[~];[INSTALLDIR]', 'UserPathEntry')" \
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('MachinePath', '-*PATH', '[~];[INSTALLDIR]', 'MachinePathEntry')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"

# Folders that uninstall leaves once their files are gone: the programs'
# folder and those under it ("licenses", "platforms", ...), the deepest
# first, so that each is empty when its turn comes.
removals=()
while read -r directory; do
    removals+=(-q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`DirProperty\`, \`InstallMode\`) VALUES ('remove$directory', 'StartMenuEntry', '$directory', 2)")
done < <(msiinfo export "$msi" Directory | tail -n +4 | awk -F '\t' '
    { parent[$1] = $2; name[$1] = $3 }
    END {
        for (d in parent) {
            if (d != "INSTALLDIR" && (d !~ /^dir/ || name[d] == ".")) continue
            depth = 0
            for (p = d; p != "INSTALLDIR" && p != ""; p = parent[p]) depth++
            print depth "\t" d
        }
    }' | sort -k1,1nr -k2 | cut -f2)
msibuild "$msi" "${removals[@]}"
echo "Built $msi ($(du -k "$msi" | cut -f1) KiB)"
