#!/usr/bin/env bash
# Sets up a fresh Debian machine and builds everything (the demonstration
# program starts here once it exists).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "Built into build/bin."
