#!/usr/bin/env bash
# Every file or folder the host writes, makes, renames, removes, links or changes the mode or owner of
# goes through a few places: NewOutput (the outputs and the host's own copies) and the ones listed in
# writes.list, each with why it may. This fails when a source under tools/host does any of it anywhere
# else, so that a new writer is made to use NewOutput, or is listed with its reason, when it is written.
#
# It reads what the compiled code calls, not how the source spells it: the external symbols each object
# of the host's targets uses (nm), against a fixed set of the routes by which a program changes files.
# An object is one source (the host's targets are kept out of the unity batches for this), so the list
# allows a route per source; what a header of tools/host does counts for each source that includes it.
#
# The routes that can read as well as write (open, fopen, the file streams, a QFile with a name) cannot
# be told apart by their symbol, so each use is a write: the host reads a file by name only through
# zhost::openToRead (OpenToRead.cpp), which opens read-only and refuses every flag that could change a
# file. Devices and descriptors (QIODevice::open, QBuffer, QImageWriter on a device, QFile on a
# descriptor) are no routes: they reach a file only through a route that opened it.
#
# Usage: check-writes.sh [--folder DIR] BUILD_DIR OBJECT...   (the objects of every target under DIR)
# DIR, tools/host by default, is the folder of the sources checked and of their writes.list.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/host
if [[ ${1:-} == --folder ]]; then
    here=$(cd "${2:?--folder needs a folder}" && pwd)
    shift 2
fi
list="$here/writes.list"
shown=${here#"$root"/}
build=$(cd "${1:?usage: check-writes.sh [--folder DIR] BUILD_DIR OBJECT...}" && pwd)
shift

fail() {
    echo "check-writes: $*" >&2
    exit 1
}
[[ $# -gt 0 ]] || fail "no objects to check: the test passes the objects of the host's targets"

# Each object's source, by the build's naming: BUILD/<folder>/CMakeFiles/<target>.dir/<source>.o, with
# "__/" for "../". A unity batch holds several sources and cannot be told apart.
declare -A objectOf=()
pairs=()
for object in "$@"; do
    [[ -f $object ]] || fail "$object is not built: build the targets under $shown (the whole build) before the test"
    case $object in
    */Unity/unity_*) fail "$object is a unity batch of several sources; the host's targets must compile one object per source (cmake/BuildSpeed.cmake keeps tools/host out of the batches)" ;;
    "$build"/*/CMakeFiles/*.dir/*.o) ;;
    *) fail "cannot tell which source $object is compiled from" ;;
    esac
    folder=${object%%/CMakeFiles/*}
    inside=${object#"$folder"/CMakeFiles/*.dir/}
    inside=${inside%.o}
    source=$(realpath -m "$root/${folder#"$build"/}/${inside//__\//..\/}")
    [[ -f $source ]] || fail "cannot tell which source $object is compiled from (no $source)"
    [[ $source == "$here"/* ]] || continue
    objectOf[${source#"$here"/}]=$object
    pairs+=("${source#"$here"/}" "$object")
done

# Every source under the folder is compiled into one of the objects, or the check would not see it.
while IFS= read -r source; do
    [[ -n ${objectOf[$source]:-} ]] ||
        fail "$shown/$source is compiled into none of the objects checked: build it in a target under $shown"
done < <(cd "$here" && find . -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.cxx' -o -name '*.c' \) | sed 's#^\./##' | sort)

# The routes: ROUTE<tab>a pattern on the demangled name, taken without its template arguments, "__cxx11::"
# and "[abi:cxx11]", a vtable or typeinfo as its class. ROUTE "=" is the name itself, before its arguments.
routes='# Opening by name, which can make, empty or write a file (the mode or flags are not in the symbol).
=	^(open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|creat|creat64)$
=	^(fopen|fopen64|freopen|freopen64|fdopen|tmpfile|tmpfile64)$
=	^(mkstemp|mkstemp64|mkstemps|mkstemps64|mkostemp|mkostemp64|mkostemps|mkostemps64|mkdtemp)$
# Making, renaming, removing and linking names.
=	^(mkdir|mkdirat|mknod|mknodat|__xmknod|__xmknodat|mkfifo|mkfifoat)$
=	^(rename|renameat|renameat2|unlink|unlinkat|remove|rmdir|link|linkat|symlink|symlinkat)$
# Modes, owners, sizes, times and attributes, by name or through a descriptor opened to read.
=	^(chmod|fchmod|fchmodat|lchmod|chown|fchown|lchown|fchownat|truncate|truncate64|ftruncate|ftruncate64)$
=	^(utime|utimes|lutimes|futimes|futimesat|utimensat|futimens)$
=	^(setxattr|lsetxattr|fsetxattr|removexattr|lremovexattr|fremovexattr)$
# Any system call, and another program, which may do any of it.
=	^(syscall|system|popen|posix_spawn|posix_spawnp|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve)$
QProcess	^QProcess(::|$)
# The standard library: files by name, and the file streams (std::fstream: an input stream can be opened
# to write too).
=	^std::(experimental::)?filesystem::(v1::)?(remove|remove_all|rename|create_directory|create_directories)[(]
=	^std::(experimental::)?filesystem::(v1::)?(create_symlink|create_directory_symlink|create_hard_link)[(]
=	^std::(experimental::)?filesystem::(v1::)?(copy|copy_file|copy_symlink|permissions|resize_file)[(]
std::filesystem::last_write_time	^std::(experimental::)?filesystem::(v1::)?last_write_time[(].*time_point
std::fstream	^std::(basic_ofstream|basic_fstream|basic_ifstream|basic_filebuf)(::|$)
std::fstream	^std::__basic_file::open[(]
# The toolkit: what takes a file by its name (a device or a descriptor was opened by a route already).
QFile	^QFile::(QFile[(]QString|setFileName|open[(]QFlags|remove|rename|copy|link|setPermissions|resize|moveToTrash)
QFileDevice	^QFileDevice::(setPermissions|resize|setFileTime)[(]
=	^QDir::(mkdir|mkpath|remove|removeRecursively|rename|rmdir|rmpath)[(]
=	^(QImage|QPixmap|QPicture)::save[(]QString
QImageWriter	^QImageWriter::(QImageWriter[(]QString|setFileName)
QSaveFile	^QSaveFile(::|$)
QTemporaryFile	^QTemporaryFile(::|$)
QTemporaryDir	^QTemporaryDir(::|$)
QLockFile	^QLockFile(::|$)
QSettings	^QSettings(::|$)'

# SOURCE<tab>ROUTE<tab>SYMBOL<tab>OBJECT for every route an object uses: the external symbols of all objects (nm,
# once: "OBJECT: U SYMBOL"), each object as its source.
objects=""
for ((i = 0; i < ${#pairs[@]}; i += 2)); do objects+="${pairs[i + 1]}	${pairs[i]}"$'\n'; done
checked=()
for ((i = 1; i < ${#pairs[@]}; i += 2)); do checked+=("${pairs[i]}"); done
symbols=$(nm -A -C --undefined-only "${checked[@]}") || fail "nm cannot read the objects"
used=$(
    awk -v routes="$routes" -v objects="$objects" '
        BEGIN {
            m = split(objects, lines, "\n")
            for (i = 1; i <= m; i++) {
                split(lines[i], f, "\t")
                sourceOf[f[1]] = f[2]
            }
            m = split(routes, lines, "\n")
            n = 0
            for (i = 1; i <= m; i++) {
                if (lines[i] ~ /^#/) continue
                split(lines[i], f, "\t")
                route[++n] = f[1]
                pattern[n] = f[2]
            }
        }
        {
            colon = index($0, ":")
            object = substr($0, 1, colon - 1)
            source = sourceOf[object]
            symbol = substr($0, colon + 1)
            sub(/^ *[Uw] /, "", symbol)
            name = symbol
            sub(/^(vtable|VTT|typeinfo|typeinfo name) for /, "", name)
            sub(/^(virtual|non-virtual) thunk to /, "", name)
            if (name ~ /^construction vtable for /) sub(/^.*-in-/, "", name)
            gsub(/__cxx11::|\[abi:cxx11\]/, "", name)
            while (gsub(/<[^<>]*>/, "", name)) {}
            for (i = 1; i <= n; i++) {
                if (name !~ pattern[i]) continue
                r = route[i]
                if (r == "=") {
                    r = name
                    sub(/[(].*$/, "", r)
                }
                print source "\t" r "\t" symbol "\t" object
                break
            }
        }' <<<"$symbols" | sort -u
)

# The list: SOURCE (under tools/host)|ROUTE ("*": every route)|why.
declare -A listed=()
declare -A needed=()
order=()
lineNumber=0
status=0
while IFS= read -r line; do
    lineNumber=$((lineNumber + 1))
    [[ -z $line || $line == \#* ]] && continue
    IFS='|' read -r source route why <<<"$line"
    if [[ -z $source || -z $route || -z ${why// /} ]]; then
        echo "$shown/writes.list:$lineNumber: not SOURCE|ROUTE|why: $line" >&2
        status=1
        continue
    fi
    listed["$source|$route"]=$lineNumber
    order+=("$source|$route")
done <"$list"

declare -A told=()
while IFS=$'\t' read -r source route symbol object; do
    [[ -z $source || -n ${told["$source|$route"]:-} ]] && continue
    told["$source|$route"]=1
    if [[ -n ${listed["$source|$route"]:-} ]]; then
        needed["$source|$route"]=1
    elif [[ -n ${listed["$source|*"]:-} ]]; then
        needed["$source|*"]=1
    else
        hint="make the change through NewOutput (NewOutput.h)"
        case $route in
        open* | __open* | fopen* | std::fstream | QFile)
            hint+=", or read the file through zhost::openToRead (OpenToRead.h)" ;;
        esac
        echo "$shown/$source (or a header it includes) uses $route [$symbol], a write route not listed for it (object $object)." >&2
        echo "  Either $hint, or add to $shown/writes.list the line:" >&2
        echo "  $source|$route|<why this source may: what it writes and where>" >&2
        status=1
    fi
done <<<"$used"

# A listed route that its source no longer uses would let the next one in unseen.
for key in "${order[@]}"; do
    if [[ -z ${needed[$key]:-} ]]; then
        echo "$shown/writes.list:${listed[$key]}: ${key%%|*} no longer calls ${key#*|}: remove the line" >&2
        status=1
    fi
done
exit $status
