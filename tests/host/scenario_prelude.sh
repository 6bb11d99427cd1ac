# The start that every scenario script here shares, sourced with the
# script's own arguments:
#   . scenario_prelude.sh SCENARIO VESK_HOST PLUGIN FIXTURE_DIR
# It sets scenario, vesk_host, plugin and fixtures, a work folder that goes
# when the script exits, and the count of failures that `fail MESSAGE...`
# adds one to; the script ends with `exit $((failures > 0))`.
set -u
scenario=$1
vesk_host=$2
plugin=$3
fixtures=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "$*"
    failures=$((failures + 1))
}
