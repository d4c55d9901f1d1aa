# shellcheck shell=bash
# Sourced by the other scripts: apt_sources derives apt sources from the machine's own apt
# configuration, so that no script names a package server of its own.
#   apt_sources TYPE [RELEASE [APT_ETC]]
# prints, in deb822 form, every entry of APT_ETC (default /etc/apt: sources.list,
# sources.list.d/*.list and *.sources) for the running release (its suite, and suites such
# as RELEASE-updates and RELEASE-security), with its type set to TYPE (deb or deb-src) and
# the running release's name changed to RELEASE (default: the running one). URIs,
# components and keys stay as the machine has them; entries of other suites (third-party
# repositories, say) and disabled ones are left out.

running_release() {
  (. /etc/os-release && echo "$VERSION_CODENAME")
}

apt_sources() {
  local type=$1 release=${2:-$(running_release)} etc=${3:-/etc/apt}
  local files=()
  local file
  for file in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  [ ${#files[@]} -gt 0 ] || { echo "no apt sources in $etc" >&2; return 1; }
  local entries
  entries=$(awk -v type="$type" -v from="$(running_release)" -v to="$release" '
    # A suite of the running release, renamed: bookworm-updates becomes trixie-updates.
    function renamed(suite) {
      if (suite == from) return to
      if (index(suite, from "-") == 1) return to substr(suite, length(from) + 1)
      return ""
    }
    function emit(uris, suites, components, extra,    n, i, kept, s, list) {
      n = split(suites, list, " ")
      kept = ""
      for (i = 1; i <= n; i++) {
        s = renamed(list[i])
        if (s != "") kept = kept (kept == "" ? "" : " ") s
      }
      if (kept == "" || uris == "") return
      printf "Types: %s\nURIs: %s\nSuites: %s\nComponents: %s\n%s\n", type, uris, kept,
        components, extra
    }
    # deb822: stanzas of "Key: value" separated by blank lines; continuation lines of a
    # multi-line value (an inline key) start with a space.
    function flush(    key) {
      if (inStanza && enabled != "no" && types ~ /(^| )deb( |$)/)
        emit(fields["uris"], fields["suites"], fields["components"], extra)
      inStanza = 0; enabled = ""; types = ""; extra = ""; lastKey = ""
      for (key in fields) delete fields[key]
    }
    FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^#/ { next }
    deb822 && /^[ \t]*$/ { flush(); next }
    deb822 && /^[ \t]/ { if (lastKey != "") extra = extra $0 "\n"; next }
    deb822 {
      inStanza = 1
      key = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1)
      sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
      lastKey = ""
      if (key == "types") types = value
      else if (key == "enabled") enabled = tolower(value)
      else if (key == "uris" || key == "suites" || key == "components") fields[key] = value
      else { extra = extra substr($0, 1, index($0, ":") - 1) ": " value "\n"; lastKey = key }
      next
    }
    # One-line form: deb [options] URI SUITE COMPONENTS...
    { sub(/#.*/, "") }
    $1 != "deb" { next }
    {
      line = $0
      sub(/^[ \t]*deb[ \t]+/, "", line)
      extra = ""
      if (substr(line, 1, 1) == "[") {
        options = substr(line, 2, index(line, "]") - 2)
        line = substr(line, index(line, "]") + 1)
        n = split(options, option, " ")
        for (i = 1; i <= n; i++) {
          name = substr(option[i], 1, index(option[i], "=") - 1)
          value = substr(option[i], index(option[i], "=") + 1)
          if (name == "signed-by") extra = extra "Signed-By: " value "\n"
          else if (name == "arch") extra = extra "Architectures: " value "\n"
          else if (name == "trusted") extra = extra "Trusted: " value "\n"
        }
      }
      n = split(line, word, " ")
      components = word[3]
      for (i = 4; i <= n; i++) components = components " " word[i]
      emit(word[1], word[2], components, extra)
      extra = ""
    }
    END { flush() }
  ' "${files[@]}")
  [ -n "$entries" ] || { echo "no apt source in $etc is for $(running_release)" >&2; return 1; }
  printf '%s\n' "$entries"
}

# fetch_upstream_tarballs DEST SOURCE[=VERSION]...: the upstream tarball (*.orig.tar.*) of
# each source package of the running release into the folder DEST, at the address and
# with the SHA-256 that the signed index gives, which apt-helper checks; prints a line for
# each. apt has a source list and state of its own, from the machine's deb entries with
# their type changed, so the machine's configuration is untouched. All of it goes through a
# temporary folder that apt's download user (_apt) may write, so that root's apt fetches in
# its sandbox wherever DEST lies (a checkout that only root can read, say); a user's apt
# fetches as that user.
fetch_upstream_tarballs() {
  local dest=$1 apt status=0
  shift
  apt=$(mktemp -d) || return 1
  chmod 755 "$apt"
  if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    chown _apt "$apt"
  fi
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$dest"
  : > "$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  local uri name size hash
  if apt_sources deb-src > "$apt/parts/machine.sources" &&
     apt-get "${options[@]}" -q update >&2 &&
     apt-get "${options[@]}" -qq --print-uris source "$@" > "$apt/uris"; then
    while read -r uri name size hash; do
      case "$name" in
        *.asc) ;;
        *.orig.tar.*)
          echo "Fetching $name ($size bytes)"
          /usr/lib/apt/apt-helper -q download-file "${uri//\'/}" "$apt/$name" "$hash" >&2 &&
            mv "$apt/$name" "$dest/" || { status=1; break; }
          ;;
      esac
    done < "$apt/uris"
  else
    status=1
  fi
  rm -rf "$apt"
  return "$status"
}
