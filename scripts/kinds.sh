# Sourced by the scripts that go over every kind: the rows of the list of
# kinds (lib/kinds/kinds.txt), so that no script keeps a list of its own.
# kind_rows prints "kind tool target source container out-size" per kind, in
# the list's order (source is - for a kind without a converter).
kind_list_file=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lib/kinds/kinds.txt
kind_rows() { awk '!/^#/ && NF { print $1, $2, $3, $4, $5, $6 }' "$kind_list_file"; }
# The name of each kind's usual sample file (oldfmt_sample): the version its
# converter takes, or the one it writes when it has none.
kind_sample_names() { kind_rows | awk '{ print $1 "_v" ($4 == "-" ? $3 : $4) ".bin" }'; }
