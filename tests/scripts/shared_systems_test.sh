#!/usr/bin/env bash
# fresh-debian.sh with and without LUMADEL_SYSTEMS, on a stand-in mmdebstrap that makes a
# tiny system of the machine's own programs and "downloads" a .deb per included package:
# what is made once and shared, what each call sees of the calls before, the download
# cache, a root that is no mount point (--plain-root) and a folder bound in (--bind), and
# that nothing of a call is left mounted or on disk. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fresh=$here/../../scripts/support/fresh-debian.sh
source "$here/../../scripts/lib/packages.sh"
source "$here/../../scripts/lib/systems.sh"
source "$here/lib/expect.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (mount, chroot)"
  exit 77
fi
# fresh-debian.sh installs what it lacks; the test runs only where nothing is missing.
missing=$(missing_packages mmdebstrap debian-archive-keyring mount)
if [ -n "$missing" ]; then
  echo "skipped: needs $missing installed"
  exit 77
fi

work=$(mktemp -d)
# Whatever a failed case left mounted under the test's folder goes before the folder.
trap 'unmount_under "$work" && rm -rf --one-file-system "$work"' EXIT
mkdir "$work/bin" "$work/out"
made=$work/made
: > "$made"

# The stand-in takes mmdebstrap's arguments, runs its setup hooks as mmdebstrap does
# (sh -c HOOK exec ROOT), copies a few of the machine's programs with their libraries in,
# and writes /var/cache/apt/archives/PACKAGE.deb for each included package that is not
# there yet, noting what it made and downloaded in $made.
cat > "$work/bin/mmdebstrap" <<EOF
#!/usr/bin/env bash
set -euo pipefail
hooks=() packages='' keep_cache='' positional=()
for arg; do
  case "\$arg" in
    --setup-hook=*) hooks+=("\${arg#--setup-hook=}") ;;
    --include=*) packages=\${arg#--include=} ;;
    --skip=*cleanup/apt/cache*) keep_cache=yes ;;
    -*) ;;
    *) positional+=("\$arg") ;;
  esac
done
target=\${positional[1]}
mkdir -p "\$target"
for hook in "\${hooks[@]}"; do sh -c "\$hook" exec "\$target"; done
# Where the test's calls come at once (STAND_IN_WAITERS of them besides this one), the
# call that makes the shared system goes on once the others wait on its lock, or after
# 300 s, a limit that only a call which never takes the lock reaches.
if [ -n "\${STAND_IN_WAITERS:-}" ]; then
  inode=\$(stat -c %i "\$(dirname "\$target").lock")
  for _ in \$(seq 3000); do
    [ "\$(grep -c -E -- "-> FLOCK .* [0-9a-f]+:[0-9a-f]+:\$inode " /proc/locks)" \
      -lt "\$STAND_IN_WAITERS" ] || break
    sleep 0.1
  done
fi
mkdir -p "\$target"/{proc,sys,dev,tmp,etc,root,usr/bin,usr/lib,usr/lib64,usr/sbin} \
  "\$target/var/cache/apt/archives/partial"
for link in /bin /lib /lib64 /sbin; do [ ! -L "\$link" ] || cp -P "\$link" "\$target/"; done
for program in env sh cat ls touch grep; do
  program=\$(command -v "\$program")
  cp -L --parents "\$program" "\$target"
  for library in \$(ldd "\$program" | grep -o '/[^ ]*'); do
    cp -L --parents -n "\$library" "\$target"
  done
done
echo "made \${positional[0]} \$packages" >> $(printf %q "$made")
for package in \${packages//,/ }; do
  deb=\$target/var/cache/apt/archives/\$package.deb
  [ -e "\$deb" ] && continue
  echo "\$package" > "\$deb"
  echo "downloaded \$package" >> $(printf %q "$made")
done
# mmdebstrap's cleanup empties apt's cache unless told not to.
[ -n "\$keep_cache" ] || rm -f "\$target"/var/cache/apt/archives/*.deb
EOF
chmod +x "$work/bin/mmdebstrap"

# call OPTIONS... -- COMMAND...: fresh-debian.sh with the stand-in, its output in
# $work/log; prints the call's folder.
call() {
  PATH=$work/bin:$PATH bash "$fresh" stand-in "$@" > "$work/log" 2>&1 ||
    { cat "$work/log" >&2; return 1; }
  sed -n 's|^Making a fresh Debian .* system in \(.*\)/system$|\1|p;
          s|^Making a fresh Debian .* system in \(.*\)/tree/root$|\1|p' "$work/log"
}

# What remains of a call's folder: the folder itself and the mounts under it.
left_of() {
  [ ! -e "$1" ] || echo "$1"
  mounts_under "$1"
}

# Inside, each call says what it sees of the calls before and of its own root, then leaves
# its mark in the system and a package in apt's cache, as apt-get install would.
inside='cat /marker 2>/dev/null; ls /var/cache/apt/archives;
  grep " / / " /proc/self/mountinfo > /out/root-mount; ls -ld / > /out/root-mode;
  echo left > /marker && echo new > /var/cache/apt/archives/new-$1.deb'

# Wrong command lines end with exit status 2 and a word on why, before any system is made.
unset LUMADEL_SYSTEMS
# name; LUMADEL_SYSTEMS; the arguments; what the message holds
while IFS=';' read -r name systems args said; do
  read -ra argv <<< "$args"
  status=0
  message=$(LUMADEL_SYSTEMS=$systems PATH=$work/bin:$PATH bash "$fresh" "${argv[@]}" 2>&1) ||
    status=$?
  expect_equal "$name: exit status" "$status" 2
  expect_equal "$name: says why" "$(grep -c -F -- "$said" <<< "$message" || true)" 1
done <<CASES
no release;;;usage: fresh-debian.sh RELEASE
no command;;stand-in --include alpha;usage: fresh-debian.sh RELEASE
an unknown option;;stand-in --bogus -- sh -c :;unknown argument --bogus
--prepare without LUMADEL_SYSTEMS;;stand-in --prepare;--prepare makes the shared system
--prepare with --keep;$work/systems;stand-in --keep $work/kept --prepare;without --keep
CASES
expect_equal "wrong command lines make no system" "$(cat "$made")" ""
expect_equal "wrong command lines leave no folder" \
  "$(ls -d "$work/kept" "$work/systems" 2>/dev/null || true)" ""

# Without LUMADEL_SYSTEMS each call makes its system anew, and removes all of it.
for run in 1 2; do
  folder=$(call --include alpha --out "$work/out" -- sh -c "$inside" - "$run")
  expect_equal "alone, call $run sees only its own new system" \
    "$(sed -n '/^Making a fresh/,$p' "$work/log" | tail -n +2)" partial
  expect_equal "alone, call $run leaves nothing" "$(left_of "$folder")" ""
done
expect_equal "alone, each call makes its system" "$(grep -c '^made' "$made")" 2

# --keep makes the system once in its folder and keeps it, complete and with nothing
# mounted, also with LUMADEL_SYSTEMS set; the next call takes it as the first left it, but
# with its /in emptied first.
: > "$made"
echo given > "$work/input"
kept='cat /marker 2>/dev/null; ls /in; echo left > /marker'
LUMADEL_SYSTEMS=$work/systems call --keep "$work/kept" --in "$work/input" -- sh -c "$kept" \
  > /dev/null
expect_equal "kept, the first call sees its input and no mark" \
  "$(sed -n '/^Making a fresh/,$p' "$work/log" | tail -n +2)" input
LUMADEL_SYSTEMS=$work/systems call --keep "$work/kept" -- sh -c "$kept" > /dev/null
expect_equal "kept, the second call sees the first's mark and an empty /in" \
  "$(cat "$work/log")" left
expect_equal "kept, the system is made once" "$(grep -c '^made' "$made")" 1
expect_equal "kept, the system stays, complete, with nothing mounted" \
  "$(ls "$work/kept"; mounts_under "$work/kept")" "complete
sources
system"
expect_equal "kept, no shared system is made" "$(ls -d "$work/systems" 2>/dev/null || true)" ""
unmount_under "$work/kept" && rm -rf --one-file-system "$work/kept" "$work/input"

# With LUMADEL_SYSTEMS, the first call makes the system, the second takes it; neither sees
# the other's mark, and the second finds what the first downloaded.
export LUMADEL_SYSTEMS=$work/systems
: > "$made"
for run in 1 2; do
  folder=$(call --include alpha --out "$work/out" -- sh -c "$inside" - "$run")
  listing=$(sed -n '/^Making a fresh/,$p' "$work/log" | tail -n +2)
  expect_equal "shared, call $run leaves nothing" "$(left_of "$folder")" ""
  expect_equal "shared, call $run's root is an overlay mount of its own, private" \
    "$(awk '{ for (i = 7; $i != "-"; i++) if ($i ~ /^shared:/) print $i; print $(i + 1) }' \
         "$work/out/root-mount")" overlay
  expect_equal "shared, call $run's root has the system's owner and mode" \
    "$(cut -d ' ' -f 1,3,4 "$work/out/root-mode")" "drwxr-xr-x 0 0"
done
expect_equal "shared, the second call sees no mark of the first, and its download" \
  "$listing" "alpha.deb
new-1.deb
partial"
expect_equal "shared, the system is made once" "$(cat "$made")" "made stand-in alpha
downloaded alpha"
expect_equal "shared, the made system itself keeps no package" \
  "$(find "$LUMADEL_SYSTEMS" -path '*/root/var/cache/apt/*' -name '*.deb')" ""
expect_equal "shared, the cache keeps the packages of both" \
  "$(ls "$LUMADEL_SYSTEMS/apt-archives")" "alpha.deb
new-1.deb
new-2.deb"

# Other packages make another system, which downloads only what the cache lacks; the order
# in which they are named makes no other.
: > "$made"
call --include alpha,beta -- sh -c : > /dev/null
call --include beta,alpha,beta -- sh -c : > /dev/null
expect_equal "another set of packages makes another system, from the cache" "$(cat "$made")" \
  "made stand-in alpha,beta
downloaded beta"

# --plain-root: the system's root is no mount point, as in a chroot entered by hand; and
# --bind shows a folder of the machine's inside, in the system's own /tmp. Alone and
# shared alike, nothing of the call remains, and the removal reaches nothing through the
# bind.
mkdir "$work/bound"
echo kept > "$work/bound/file"
plain='grep -E "^[^ ]+ [^ ]+ [^ ]+ [^ ]+ / " /proc/self/mountinfo > /out/root-mount || true
  ls -ld / > /out/root-mode; cat /tmp/bound/file'
for mode in alone shared; do
  if [ "$mode" = alone ]; then
    folder=$(LUMADEL_SYSTEMS='' call --plain-root --bind "$work/bound" /tmp/bound \
      --out "$work/out" -- sh -c "$plain")
  else
    folder=$(call --include alpha --plain-root --bind "$work/bound" /tmp/bound \
      --out "$work/out" -- sh -c "$plain")
  fi
  expect_equal "$mode, --plain-root: no mount on the system's root" \
    "$(cat "$work/out/root-mount")" ""
  expect_equal "$mode, --plain-root: the root has the system's owner and mode" \
    "$(cut -d ' ' -f 1,3,4 "$work/out/root-mode")" "drwxr-xr-x 0 0"
  expect_equal "$mode, --bind: the folder is seen inside" "$(tail -n 1 "$work/log")" kept
  expect_equal "$mode, --plain-root: the call leaves nothing" "$(left_of "$folder")" ""
  expect_equal "$mode, --bind: the folder keeps its file" "$(cat "$work/bound/file")" kept
done

# Calls that come at once for a system not made yet: one makes it, the others wait.
: > "$made"
pids=()
for run in 1 2 3; do
  STAND_IN_WAITERS=2 PATH=$work/bin:$PATH bash "$fresh" stand-in --include gamma -- sh -c : \
    > "$work/log-$run" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
expect_equal "concurrent calls all succeed" "$failed" 0
expect_equal "concurrent calls make the system once" "$(grep -c '^made' "$made")" 1

# --prepare makes the system alone; the call after only takes it.
: > "$made"
PATH=$work/bin:$PATH bash "$fresh" stand-in --include delta --prepare > /dev/null
expect_equal "--prepare makes the system and runs nothing" "$(grep -c '^made' "$made")" 1
call --include delta -- sh -c : > /dev/null
expect_equal "the call after --prepare makes none" "$(grep -c '^made' "$made")" 1
expect_equal "no call's folder remains" "$(ls "$LUMADEL_SYSTEMS/calls")" ""

# remove_systems unmounts what is left under the folder before it removes it, and reaches
# nothing on the mounts: a bind of a folder elsewhere keeps its file.
mkdir -p "$work/elsewhere" "$LUMADEL_SYSTEMS/calls/left/system"
echo kept > "$work/elsewhere/file"
mount --bind "$work/elsewhere" "$LUMADEL_SYSTEMS/calls/left/system"
remove_systems "$LUMADEL_SYSTEMS"
expect_equal "remove_systems removes the folder and unmounts it all" \
  "$(left_of "$LUMADEL_SYSTEMS")" ""
expect_equal "remove_systems reaches nothing through a mount" "$(cat "$work/elsewhere/file")" kept
expect_all_passed
