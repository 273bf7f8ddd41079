#!/usr/bin/env bash
# Draws the README's pictures of the front end on a simulated controller, on Qt's offscreen
# platform (no display needed), into docs/screens/readme/.
#   scripts/screens.sh            (build directory: build/)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target k740-readme-screens
mkdir -p docs/screens/readme
QT_QPA_PLATFORM=offscreen build/tools/k740-readme-screens docs/screens/readme
echo "pictures in docs/screens/readme/"
