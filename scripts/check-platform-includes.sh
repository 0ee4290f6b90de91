#!/usr/bin/env bash
# Only src/platform/ may include SDL, X11 or POSIX process, file-descriptor and clock
# headers; everything else reaches the host through platform/'s interfaces.
set -euo pipefail
cd "$(dirname "$0")/.."

pattern='#[[:space:]]*include[[:space:]]*[<"](SDL[^>"]*|X11/[^>"]*|unistd\.h|spawn\.h|sys/[^>"]*|pthread\.h|sched\.h|dlfcn\.h|fcntl\.h|pwd\.h|poll\.h|signal\.h|time\.h)[>"]'
if hits=$(grep -rnE "$pattern" src --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' | grep -v '^src/platform/'); then
  echo "host headers outside src/platform/:" >&2
  echo "$hits" >&2
  exit 1
fi
# The GPU path draws with OpenGL ES, a portable API that src/gpu/ calls directly; how a
# context is had (EGL) is the host's business and stays in src/platform/.
if hits=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"](EGL/[^>"]*|GLES[0-9]*/[^>"]*|GL/[^>"]*)[>"]' src \
    --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' | grep -v '^src/platform/' |
    grep -vE '^src/gpu/[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*<GLES3/'); then
  echo "GL or EGL headers outside src/platform/ (src/gpu/ may include GLES3 only):" >&2
  echo "$hits" >&2
  exit 1
fi
echo "check-platform-includes: only src/platform/ includes host headers"
