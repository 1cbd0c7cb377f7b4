# Helpers for the lumi-inspect parse checks; source with the lumi-inspect path in $bin.
fail() { echo "FAIL: $*"; exit 1; }

# Prints the tree; fails unless the command succeeds.
tree() { "$bin" parse "$1" 2>&1 || fail "parse '$1' exited $?: $("$bin" parse "$1" 2>&1)"; }
contains() { grep -qF -- "$2" <<<"$1" || fail "missing '$2' in: $1"; }
# The exact error line and exit status 1.
error_is() {
  local out rc
  out=$("$bin" parse "$1" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "parse '$1' exited $rc, expected 1"
  [ "$out" = "$2" ] || fail "parse '$1' printed '$out', expected '$2'"
}
