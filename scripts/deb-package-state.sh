# shellcheck shell=bash
# Keeps the machine's zamlist package as it was found, for a check that installs its own
# build of the package. Sourced by scripts/build-deb.sh after scripts/deps.sh (for apt_get);
# needs root and dpkg-repack.
#
#   zam_deb_save DIR     records the state of zamlist before the check. When a zamlist is
#                        installed, rebuilds its .deb from the installed files into DIR with
#                        dpkg-repack (the only copy that is sure to match what is installed:
#                        a package installed from a file is in no apt cache) and records its
#                        version, the checksum of every file and its apt marks (automatic,
#                        held). Fails, touching nothing, when zamlist is in any other state
#                        than installed or absent, or when the copy cannot be made.
#   zam_deb_restore      puts that state back: reinstalls the saved .deb over whatever the
#                        check installed and restores the marks, or removes zamlist when there
#                        was none. Then compares the state with the one recorded and fails,
#                        saying how to finish by hand, when they differ. Safe to call twice.
#   ZAM_DEB_BEFORE       what was found, for messages: "none" or "<version> <architecture>".

ZAM_DEB_BEFORE=""
zam_deb_saved=""
zam_deb_state_file=""
zam_deb_pending=0

# zamlist's dpkg status abbreviation ("ii ", ...), or "absent" if dpkg knows no installed trace.
zam_deb_status() {
    local status
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' zamlist 2>/dev/null || true)
    if [[ -z $status || $status == "un "* || $status == "pn "* ]]; then
        echo "absent"
    else
        echo "$status"
    fi
}

# The state of zamlist: status, version, architecture, apt marks and its files' checksums.
zam_deb_state() {
    if [[ $(zam_deb_status) == absent ]]; then
        echo "absent"
        return
    fi
    dpkg-query -W -f='${db:Status-Abbrev}|${Version}|${Architecture}\n' zamlist
    echo "auto: $(apt-mark showauto zamlist) hold: $(apt-mark showhold zamlist)"
    dpkg-query -L zamlist | sort | while read -r path; do
        if [[ -f $path && ! -L $path ]]; then sha256sum "$path"; fi
    done
}

zam_deb_save() {
    local dir=$1 status
    status=$(zam_deb_status)
    zam_deb_state_file="$dir/zamlist-before.state"
    mkdir -p "$dir"
    rm -f "$dir"/zamlist_*.deb
    if [[ $status == absent ]]; then
        ZAM_DEB_BEFORE="none"
    elif [[ $status == [ih]"i " ]]; then
        ZAM_DEB_BEFORE=$(dpkg-query -W -f='${Version} ${Architecture}' zamlist)
        command -v dpkg-repack >/dev/null || {
            echo "zamlist $ZAM_DEB_BEFORE is installed and dpkg-repack is missing to keep a copy"
            return 1
        }
        if ! (cd "$dir" && dpkg-repack zamlist >"$dir/dpkg-repack.log" 2>&1); then
            echo "dpkg-repack could not copy the installed zamlist $ZAM_DEB_BEFORE:"
            tail -n 20 "$dir/dpkg-repack.log"
            return 1
        fi
        zam_deb_saved=$(find "$dir" -maxdepth 1 -name 'zamlist_*.deb' -print -quit)
        [[ -n $zam_deb_saved ]] || {
            echo "dpkg-repack left no zamlist_*.deb in $dir"
            return 1
        }
    else
        echo "zamlist is in dpkg state '${status% }' (not installed, not absent);" \
             "settle it with dpkg or apt-get first"
        return 1
    fi
    zam_deb_state >"$zam_deb_state_file"
    zam_deb_pending=1
    # A hold would stop the check's own install; the hold comes back with the rest.
    if [[ -n $zam_deb_saved && -n $(apt-mark showhold zamlist) ]]; then
        apt-mark unhold zamlist >/dev/null
    fi
}

zam_deb_restore() {
    ((zam_deb_pending)) || return 0
    local log="${zam_deb_state_file%.state}-restore.log"
    if [[ -n $zam_deb_saved ]]; then
        local auto hold
        auto=$(sed -n 's/^auto: \(\S*\) hold: .*/\1/p' "$zam_deb_state_file")
        hold=$(sed -n 's/^auto: .* hold: \(\S*\)$/\1/p' "$zam_deb_state_file")
        # --reinstall for a copy of the very version the check installed, downgrades for an
        # older one; apt-get marks it manual, so the marks are set again afterwards.
        {
            apt-mark unhold zamlist
            apt_get install -y --reinstall --allow-downgrades "$zam_deb_saved"
            if [[ -n $auto ]]; then apt-mark auto zamlist; else apt-mark manual zamlist; fi
            if [[ -n $hold ]]; then apt-mark hold zamlist; fi
        } >"$log" 2>&1 || true
    elif [[ $(zam_deb_state) != absent ]]; then
        apt_get remove -y zamlist >"$log" 2>&1 || true
    fi
    if ! diff <(zam_deb_state) "$zam_deb_state_file" >"$log.diff"; then
        echo "zamlist is not as it was before the check ($ZAM_DEB_BEFORE); differences:"
        head -n 20 "$log.diff"
        [[ -z $zam_deb_saved ]] || echo "the package found before is kept in $zam_deb_saved"
        return 1
    fi
    zam_deb_pending=0
}
