#!/bin/sh
# Starts tarvo on the bundled example in a folder of its own (example-run/),
# so that the files a session writes (ylid.ins, ylid.hkl, ylid.tcf, ylid.tvo)
# never replace the example's own data.
set -eu
cd "$(dirname "$0")/.."
mkdir -p example-run
cp examples/ylid/ylid.hkl examples/ylid/ylid.zwp examples/ylid/LICENSE example-run/
cd example-run
exec ../build/tarvo "$@" ylid
