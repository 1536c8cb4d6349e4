#!/usr/bin/env bash
# Installs Quillfen from the folder this script is in: the VST3 and LV2
# plug-ins where hosts look for them and the programs on the PATH. It keeps a
# list of what it installed, so that --uninstall removes exactly that, and it
# never replaces or removes a file it did not install.
#
# Usage: install.sh [--system | --prefix DIR] [--uninstall]
#   (default)     for you: ~/.vst3, ~/.lv2 and ~/.local/bin
#   --system      for every user (as root): /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/bin
#   --prefix DIR  DIR/lib/vst3, DIR/lib/lv2 and DIR/bin
#   --uninstall   remove what this installer installed there
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
name="install.sh"
# A copy interrupted half-way is not left behind.
temporary=""
trap '[ -z "$temporary" ] || rm -f "$temporary"' EXIT

usage() { sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

prefix=""
system=0
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --system) system=1; prefix=/usr/local; shift ;;
        --prefix) [ $# -ge 2 ] && [ -n "$2" ] || { echo "$name: --prefix takes a folder" >&2; exit 2; }
                  prefix="$2"; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "$name: unknown option $1" >&2; usage >&2; exit 2 ;;
    esac
done

if [ -z "$prefix" ]; then
    [ -n "${HOME:-}" ] || { echo "$name: HOME is not set" >&2; exit 2; }
    vst3_dir="$HOME/.vst3" lv2_dir="$HOME/.lv2" bin_dir="$HOME/.local/bin" record_dir="$HOME/.local/share/quillfen"
else
    prefix="$(realpath -m "$prefix")"
    vst3_dir="$prefix/lib/vst3" lv2_dir="$prefix/lib/lv2" bin_dir="$prefix/bin" record_dir="$prefix/share/quillfen"
fi
if [ "$system" -eq 1 ] && [ "$(id -u)" -ne 0 ]; then
    echo "$name: --system installs for every user of this machine: run it as root (sudo ./install.sh --system ...)" >&2
    exit 1
fi

# What was installed, one line each, in the order it was made:
#   dir - PATH        a folder this installer created
#   file SHA256 PATH  a file it installed, with its content's SHA-256
manifest="$record_dir/installed-files"
declare -A recorded_file=() recorded_dir=()
recorded=()
if [ -f "$manifest" ]; then
    while IFS= read -r line; do
        kind="${line%% *}" rest="${line#* }"
        sum="${rest%% *}" path="${rest#* }"
        case "$kind" in
            file) recorded_file["$path"]="$sum" ;;
            dir) recorded_dir["$path"]=1 ;;
            *) echo "$name: $manifest is damaged (line \"$line\"): remove it by hand" >&2; exit 1 ;;
        esac
        recorded+=("$kind $path")
    done < "$manifest"
fi

sha256() { sha256sum "$1" | cut -d' ' -f1; }

# The folders it installs into. --uninstall acts only inside them (and on the
# empty folders it created to hold them), whatever the list says: the list
# lies in a folder a user may write to, and a root uninstalling must not be
# led to remove a system file that merely has the hash the list gives.
own_folders=("$vst3_dir" "$lv2_dir" "$bin_dir" "$record_dir")

# True when PATH lies inside one of those folders: absolute, with no "." or
# ".." part and no symbolic link from that folder down to PATH's own folder.
is_inside_own_folders() {
    local path="$1" folder parent
    case "$path/" in
        /*) ;;
        *) return 1 ;;
    esac
    case "$path/" in
        */./* | */../* | *//*) return 1 ;;
    esac
    for folder in "${own_folders[@]}"; do
        case "$path" in
            "$folder"/*) ;;
            *) continue ;;
        esac
        parent="$(dirname "$path")"
        while :; do
            [ ! -L "$parent" ] || return 1
            [ "$parent" != "$folder" ] || return 0
            parent="$(dirname "$parent")"
        done
    done
    return 1
}

# True when PATH is one of those folders or a folder above one, which the
# installer may have created on the way (only ever removed when empty).
is_own_folder_or_above() {
    local path="$1" folder
    case "$path/" in
        /?*) ;;
        *) return 1 ;;
    esac
    case "$path/" in
        */./* | */../* | *//*) return 1 ;;
    esac
    for folder in "${own_folders[@]}"; do
        case "$folder/" in
            "$path"/*) return 0 ;;
        esac
    done
    is_inside_own_folders "$path"
}

# True when PATH is a regular file this installer put there, unchanged since.
is_ours_unchanged() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ -n "${recorded_file[$1]:-}" ] && [ "$(sha256 "$1")" = "${recorded_file[$1]}" ]
}

# Removes what the manifest lists: unchanged files, then the folders it
# created once they are empty. Changed files and anything else stay.
remove_recorded() {
    local index kind path kept=0
    for ((index = ${#recorded[@]} - 1; index >= 0; index--)); do
        kind="${recorded[$index]%% *}" path="${recorded[$index]#* }"
        [ "$kind" = file ] || continue
        if ! is_inside_own_folders "$path"; then
            echo "  ignored $path: the list names it, but it is not inside the folders this installer installs into"
            kept=1
        elif is_ours_unchanged "$path"; then
            rm -f "$path"
        elif [ -e "$path" ] || [ -L "$path" ]; then
            echo "  kept $path: changed since it was installed"
            kept=1
        fi
    done
    rm -f "$manifest"
    for ((index = ${#recorded[@]} - 1; index >= 0; index--)); do
        kind="${recorded[$index]%% *}" path="${recorded[$index]#* }"
        [ "$kind" = dir ] || continue
        if ! is_own_folder_or_above "$path"; then
            echo "  ignored $path: the list names it, but it is not one of the folders this installer creates"
            kept=1
            continue
        fi
        [ -d "$path" ] && [ ! -L "$path" ] || continue
        if ! rmdir "$path" 2> /dev/null; then
            echo "  kept $path: it is not empty"
            kept=1
        fi
    done
    return "$kept"
}

if [ "$uninstall" -eq 1 ]; then
    if [ ! -f "$manifest" ]; then
        echo "$name: nothing to uninstall: no record of an installation ($manifest)"
        exit 0
    fi
    if remove_recorded; then
        echo "Quillfen uninstalled: everything this installer had installed is removed."
    else
        echo "Quillfen uninstalled; the files above were left in place."
    fi
    exit 0
fi

# The archive's own files first: a damaged download or unpack stops here.
(cd "$here" && sha256sum --quiet --strict -c SHA256SUMS) \
    || { echo "$name: files in $here are damaged or missing: unpack the archive again" >&2; exit 1; }

# A copy of this script stays with the list, to uninstall once the unpacked folder is gone.
sources=(vst3/Quillfen.vst3 lv2/Quillfen.lv2 bin/Quillfen bin/quillfen-render install.sh)
targets=("$vst3_dir/Quillfen.vst3" "$lv2_dir/Quillfen.lv2" "$bin_dir/Quillfen" "$bin_dir/quillfen-render" "$record_dir/install.sh")

# Anything in the way that this installer did not put there (or that changed
# since) stops the installation before it changes anything.
conflicts=()
for target in "${targets[@]}"; do
    if [ -L "$target" ] || { [ -e "$target" ] && [ ! -d "$target" ] && ! is_ours_unchanged "$target"; }; then
        conflicts+=("$target")
    elif [ -d "$target" ]; then
        while IFS= read -r -d '' entry; do
            if [ -L "$entry" ] || { [ -d "$entry" ] && [ -z "${recorded_dir[$entry]:-}" ]; } \
                || { [ ! -d "$entry" ] && ! is_ours_unchanged "$entry"; }; then
                conflicts+=("$entry")
            fi
        done < <(find "$target" -mindepth 0 -print0)
    fi
done
for folder in "$vst3_dir" "$lv2_dir" "$bin_dir" "$record_dir"; do
    # A folder on the way that is a file would stop mkdir later.
    while [ "$folder" != / ] && [ ! -d "$folder" ]; do
        if [ -e "$folder" ] || [ -L "$folder" ]; then
            conflicts+=("$folder")
        fi
        folder="$(dirname "$folder")"
    done
done
if [ ${#conflicts[@]} -gt 0 ]; then
    echo "$name: these are in the way and were not installed by this installer (or changed since):" >&2
    printf '  %s\n' "${conflicts[@]}" >&2
    echo "Nothing was installed. Move them elsewhere (or remove them) and run $name again." >&2
    exit 1
fi

# A previous installation by this installer makes way for this one.
if [ -f "$manifest" ]; then
    echo "Replacing the Quillfen this installer installed before."
    remove_recorded > /dev/null || true
fi

# The list is written before anything is copied, so that an interrupted
# installation can still be uninstalled.
entries=()
declare -A planned_dir=()
plan_dir() {
    local folder="$1"
    if [ -d "$folder" ] || [ -n "${planned_dir[$folder]:-}" ]; then
        return 0
    fi
    plan_dir "$(dirname "$folder")"
    planned_dir["$folder"]=1
    entries+=("dir - $folder")
}
plan_dir "$record_dir"
for index in "${!sources[@]}"; do
    source="$here/${sources[$index]}" target="${targets[$index]}"
    plan_dir "$(dirname "$target")"
    if [ -d "$source" ]; then
        while IFS= read -r -d '' entry; do
            relative="${entry#"$source"}"
            if [ -d "$entry" ]; then
                plan_dir "$target$relative"
            else
                entries+=("file $(sha256 "$entry") $target$relative")
            fi
        done < <(find "$source" -print0 | sort -z)
    else
        entries+=("file $(sha256 "$source") $target")
    fi
done
mkdir -p "$record_dir"
temporary="$(mktemp "$record_dir/.installed-files-XXXXXX")"
printf '%s\n' "${entries[@]}" > "$temporary"
mv -f "$temporary" "$manifest"

for entry in "${entries[@]}"; do
    [ "${entry%% *}" = dir ] && mkdir -p "${entry#dir - }"
done
# Each file is copied beside its place and moved there whole.
for index in "${!sources[@]}"; do
    source="$here/${sources[$index]}" target="${targets[$index]}"
    while IFS= read -r -d '' entry; do
        destination="$target${entry#"$source"}"
        temporary="$(mktemp "$(dirname "$destination")/.quillfen-XXXXXX")"
        cp --preserve=mode,timestamps "$entry" "$temporary"
        mv -f "$temporary" "$destination"
    done < <(find "$source" ! -type d -print0)
done

echo "Quillfen installed:"
echo "  VST3        $vst3_dir/Quillfen.vst3"
echo "  LV2         $lv2_dir/Quillfen.lv2"
echo "  Standalone  $bin_dir/Quillfen"
echo "  Renderer    $bin_dir/quillfen-render"
echo "  List of what was installed: $manifest"
case ":$PATH:" in
    *":$bin_dir:"*) ;;
    *) echo "$bin_dir is not on your PATH: call the programs by their full path, or add the folder to PATH." ;;
esac
# Quoted for the shell, so that it can be pasted whatever characters the folders hold.
uninstall_command=("$record_dir/install.sh")
if [ "$system" -eq 1 ]; then
    uninstall_command+=(--system)
elif [ -n "$prefix" ]; then
    uninstall_command+=(--prefix "$prefix")
fi
printf -v uninstall_line '%q ' "${uninstall_command[@]}" --uninstall
echo "To uninstall: ${uninstall_line% }"
