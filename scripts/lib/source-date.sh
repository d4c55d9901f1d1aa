# shellcheck shell=bash
# Sourced by the build scripts, from the repository's top folder: the one time that goes into
# what they build, SOURCE_DATE_EPOCH as the Reproducible Builds project defines it. It is the
# time of the commit checked out, unless it is set already. Without git (in an unpacked source
# tarball) it is the same commit's time, which git archive wrote into packaging/source-date;
# failing that, the date of the latest changelog entry.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ -e .git ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    :
  elif SOURCE_DATE_EPOCH=$(cat packaging/source-date 2>/dev/null) &&
      [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
    :
  else
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)" +%s)
  fi
fi
export SOURCE_DATE_EPOCH
