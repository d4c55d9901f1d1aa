# What appstreamcli validate --pedantic may say of the metainfo, as regular expressions of
# its issue lines, each for a choice the project made; anything else is a fault.
set(appstream_accepted
    # The ID's top-level domain, .invalid, is reserved so that no one holds it: the project
    # holds no domain, and the ID claims no one's.
    "^I: [^ ]+ cid-maybe-not-rdns "
    # AppStream 0.16 (Debian 12) predates the developer element that 1.0 asks for.
    "^I: [^ ]+ unknown-tag developer$")
