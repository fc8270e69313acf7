#!/bin/sh
# Every command that brievon-cli --help lists has its entry in the manual page.
#   manpage_commands.sh BRIEVON_CLI MANPAGE
set -eu
cli=$1
page=$2
help=$("$cli" --help)
commands=$(printf '%s\n' "$help" | sed -n 's/^  \([a-z][a-z0-9-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "brievon-cli --help lists no command"; exit 1; }
missing=0
for c in $commands; do
  # An entry is a tagged paragraph whose tag starts with the command: .TP then .B/.BI "name...
  if ! grep -A1 '^\.TP' "$page" | grep -Eq "^\.BI? \"?$(printf '%s' "$c" | sed 's/-/\\\\-/g')( |\"|$)"; then
    echo "brievon-cli $c is missing from $page"
    missing=1
  fi
done
exit $missing
