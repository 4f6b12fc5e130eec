#!/usr/bin/env bash
# Every file or folder the host writes, renames, removes or changes the mode of goes through a few
# places: NewOutput (the outputs and the host's own copies) and the ones listed in writes.list, each with
# why it may. This fails when a source under tools/host does any of it anywhere else, so that a new
# writer is made to use NewOutput, or is listed with its reason, when it is written.
# Usage: check-writes.sh [FOLDER]   (default: the folder of this script)
set -euo pipefail
folder=${1:-$(dirname "$0")}
list="$(dirname "$0")/writes.list"
# Opening for writing, renaming, removing, linking, making folders, changing modes or owners.
pattern='ofstream|std::fstream|fopen *\([^)]*, *"[^"]*[wa+]|O_(WRONLY|RDWR|CREAT|TRUNC|APPEND)|QIODevice::(WriteOnly|ReadWrite|Append|Truncate)|QSaveFile|\brename(at2?)? *\(|fs::rename|\.rename *\(|\bunlink(at)? *\(|\brmdir *\(|(fs|std|QFile|QDir)::remove(_all)? *\(|removeRecursively|\b(f|l)?ch(mod|own)(at)? *\(|permissions *\(|setPermissions|\bmkdir(at)? *\(|create_director(y|ies)|mkpath|\b(sym)?link(at)? *\(|create_(hard_link|symlink|directory_symlink)|copy_file|fs::copy *\(|QFile::copy|\b(f)?truncate *\('
status=0
for file in "$folder"/*.cpp "$folder"/*.h; do
    name=$(basename "$file")
    # Comments and includes are not code: whole-line ones, and what follows // on a line (outside a
    # string, roughly).
    while IFS= read -r hit; do
        line=${hit#*:}
        text=$(sed -E 's/^[[:space:]]+//' <<<"$line")
        allowed=no
        while IFS='|' read -r listed part _; do
            [[ -z $listed || $listed == \#* ]] && continue
            if [[ $listed == "$name" && ( $part == "*" || $text == *"$part"* ) ]]; then
                allowed=yes
                break
            fi
        done <"$list"
        if [[ $allowed == no ]]; then
            echo "$name:${hit%%:*}: writes, renames, removes or changes a mode outside the listed places: $text" >&2
            status=1
        fi
    done < <(sed -E 's#^[[:space:]]*(//|\#include).*$##; s#[[:space:]]//[^"]*$##' "$file" | grep -nE "$pattern" || true)
done
exit $status
