#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs viewer_check.mjs with the machine's Node.js; exit 77 (skipped) when
# there is none, unless PELLMAR_REQUIRE_VIEWER=1.
#
#   tests/viewer/run_viewer_check.sh TEST_PELLMAR PELLMAR_TRACE
if ! command -v node > /dev/null 2>&1; then
    echo "viewer check not run: no node on PATH"
    [ "${PELLMAR_REQUIRE_VIEWER:-0}" = 1 ] && exit 1
    exit 77
fi
exec node "$(dirname "$0")/viewer_check.mjs" "$@"
