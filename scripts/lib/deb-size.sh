# shellcheck shell=bash
# Sourced by build-deb.sh: set_installed_size DEB gives the package the Installed-Size that
# its contents make, as dpkg-gencontrol counts it: each regular file and symbolic link in
# KiB, rounded up, 1 KiB for any other entry (a folder), a hard link not again. CPack adds
# the size that the build's file system gives each folder instead (4 KiB on ext4, less on
# tmpfs), so the same files would make another package on another file system. The control
# member is made again with the same times, owner and modes, and the package's ar archive
# around it, its members stamped with SOURCE_DATE_EPOCH as CPack stamps them.
set_installed_size() {
  local deb work size status=0
  deb=$(realpath "$1")
  work=$(mktemp -d) || return 1
  if (cd "$work" && ar x "$deb" && [ -f debian-binary ] && [ -f control.tar.gz ] &&
        ls data.tar.* >/dev/null && mkdir control && tar -C control -xzf control.tar.gz); then
    # The listing's first column gives the entry's type, the third its size.
    size=$(tar -tvf "$work"/data.tar.* | awk '
      substr($1, 1, 1) == "-" { kib += int(($3 + 1023) / 1024); next }
      substr($1, 1, 1) == "l" { kib += 1; next }
      substr($1, 1, 1) == "h" { next }
      { kib += 1 }
      END { print kib + 0 }') || status=1
  else
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$work/control/control"
    (cd "$work/control" && tar --format=gnu --owner=root:0 --group=root:0 \
       --mtime="@$SOURCE_DATE_EPOCH" --no-recursion --files-from=<(tar -tzf ../control.tar.gz) \
       -cf - | gzip -9n \
       > ../control.tar.gz.new) && mv "$work/control.tar.gz.new" "$work/control.tar.gz" &&
      (cd "$work" && write_ar "$deb.new" debian-binary control.tar.gz data.tar.*) &&
      mv "$deb.new" "$deb" || status=1
  fi
  rm -rf "$work"
  [ "$status" -eq 0 ] || echo "set_installed_size: $1 could not be made again" >&2
  return "$status"
}

# write_ar ARCHIVE MEMBER...: the members, in that order, in an ar archive as a .deb holds
# them: owner 0, mode 644, time SOURCE_DATE_EPOCH.
write_ar() {
  local archive=$1 member size
  shift
  {
    printf '!<arch>\n'
    for member in "$@"; do
      size=$(stat -c %s "$member")
      printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$member" "$SOURCE_DATE_EPOCH" 0 0 100644 "$size"
      cat "$member"
      [ $((size % 2)) -eq 0 ] || printf '\n'
    done
  } > "$archive"
}
