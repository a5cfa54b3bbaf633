#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and starts the
# demonstration program. On a machine without a display the window runs under
# a virtual one (Xvfb) instead: it loads the sample picture, and a screenshot
# of it is written to build/TutorialKorvane.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "Built into build/bin."

# The program starts in its own folder, from where its file-name box names
# the sample (../Sample.png, that is build/Sample.png).
cd build/bin
if [ -n "${DISPLAY:-}" ]; then
  exec ./TutorialKorvane
fi
shot=$(cd .. && pwd)/TutorialKorvane.png
rm -f "$shot"
echo "No display: running the window under Xvfb, loading the sample."
xvfb-run -a -s "-screen 0 1600x1000x24" ./TutorialKorvaneScreenshot "$shot"
echo "Screenshot of the window: build/TutorialKorvane.png ($shot)"
